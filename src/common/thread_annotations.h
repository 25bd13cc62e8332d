#pragma once

// Attributes that clang's -Wthread-safety checks: which lock guards a member,
// which locks a function needs or takes, and the order locks are taken in.
// Other compilers see nothing. The clang build (the fuzz tree) turns every
// finding into an error; docs/engine.md has the table of an instance's locks.
#if defined(__clang__)
#define LUMOX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LUMOX_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a capability), and a scope object that holds one.
#define CAPABILITY(name) LUMOX_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY LUMOX_THREAD_ATTRIBUTE(scoped_lockable)

// A member read or written only with the lock held; a pointer whose target is.
#define GUARDED_BY(lock) LUMOX_THREAD_ATTRIBUTE(guarded_by(lock))
#define PT_GUARDED_BY(lock) LUMOX_THREAD_ATTRIBUTE(pt_guarded_by(lock))

// Lock order: this lock is taken before / after the named ones.
#define ACQUIRED_BEFORE(...) LUMOX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LUMOX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

// A function that needs the lock held (exclusively / shared) by its caller, or
// must not be called with it held.
#define REQUIRES(...) LUMOX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) LUMOX_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) LUMOX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// A function that takes or gives back the lock.
#define ACQUIRE(...) LUMOX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LUMOX_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) LUMOX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LUMOX_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) LUMOX_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LUMOX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// A function that returns the named lock, or checks (and so asserts) it is held.
#define RETURN_CAPABILITY(lock) LUMOX_THREAD_ATTRIBUTE(lock_returned(lock))
#define ASSERT_CAPABILITY(lock) LUMOX_THREAD_ATTRIBUTE(assert_capability(lock))

// For the few places the analysis cannot follow (say why beside each use).
#define NO_THREAD_SAFETY_ANALYSIS LUMOX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
