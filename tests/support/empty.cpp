// Keeps test_support a valid library while it has no helpers of its own.
