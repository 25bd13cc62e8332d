// Phones found across a veth link between two network namespaces that the
// test makes itself: multicast beacons over IPv4 and IPv6, DNS-SD through
// real avahi-daemons (one per side), the adapter rules and the address watch.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_limits.h"
#include "common/phone_id.h"
#include "common/wire.h"
#include "discovery/beacon.h"
#include "discovery/beacon_sockets.h"
#include "discovery/network_discovery.h"
#include "network_namespace.h"
#include "phone_ids.h"
#include "phone_network.h"
#include "platform/address_watch.h"
#include "bonjour_library.h"
#include "platform/dnssd.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "recording_network_sink.h"
#include "user_namespace.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using test::PhoneNetwork;
using Report = test::RecordingNetworkSink::Report;

// Empty as long as the namespaces and the veth link can be made. Once set, by PrivateNetwork or by
// a failed PhoneNetwork::create, it is never cleared, and the tests of both fixtures skip with it
// as their reason.
std::string namespaceProblem;

// The engine side's bus. libdbus reads the bus address once per process, so
// it is fixed for the whole run: the daemons of a test listen there, and
// between tests nothing does (Bonjour then finds no daemon). Nothing may ever
// reach a daemon of the machine.
std::string engineDirectory() { return "/tmp/lumox-e2e-discovery-" + std::to_string(getpid()); }
// Must stay equal to the address of the daemon that AvahiDiscoveryTest starts under
// engineDirectory() + "/engine", and its SetUp asserts that. The process id in the directory keeps
// two simultaneous runs apart.
std::string engineBusAddress() { return "unix:path=" + engineDirectory() + "/engine/bus"; }

// GoogleTest runs an Environment's SetUp once, before any SetUpTestSuite. The process is therefore
// already in its private namespace when the fixture makes the veth link.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        // The last argument makes setenv replace an inherited value. This has to happen before the
        // first use of libdbus, or the library keeps the address it found first.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", engineBusAddress().c_str(), 1);
        // Silences the warning that Avahi's Bonjour compatibility library prints to programs using
        // it.
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        std::string why;
        // A refused namespace is noted, not failed, so a machine that does not allow one shows
        // skipped tests.
        if (!test::enterPrivateNetworkNamespace(why)) namespaceProblem = why;
    }
};
// Registered while statics are initialised, ahead of RUN_ALL_TESTS. GoogleTest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] auto* const privateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Takes the first 32 characters as 16 pairs, so "0011..." gives bytes 0x00, 0x11 and so on. A
// shorter string would be read past its end, and a pair that does not start with a hex digit makes
// std::stoul throw.
PhoneId idFromHex(const char* hex) {
    PhoneId id;
    for (int i = 0; i < 16; ++i) id.bytes[i] = std::uint8_t(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    return id;
}

// Builds a beacon datagram: header, id, kind, a zero field and the name, 4 + 16 + 2 + 2 + 256 =
// 280 bytes. The header has the type in its top byte and a length in the low 24 bits, so
// 0x01000118 is type 1 with length 0x118 = 280. The size and the header are independent, which
// lets a test make them disagree.
std::vector<std::uint8_t> beaconBytes(const PhoneId& id, std::uint16_t kind, const std::string& name,
                                      std::size_t size = 280, std::uint32_t header = 0x01000118) {
    wire::Writer w(size);
    w.u32(header);
    w.bytes(id.bytes.data(), 16);
    w.u16(kind);
    w.u16(0);
    w.text(name, 256);
    std::vector<std::uint8_t> bytes = w.take();
    // A size above 280 gets filler bytes after the name, and a size below it cuts the end off: 279
    // loses the last byte of the name field.
    bytes.resize(size, 0xAB);
    return bytes;
}

// The bytes are laid out as a native sockaddr: the address follows family and port in sockaddr_in
// (2 + 2 = 4), and also the flow information in sockaddr_in6 (2 + 2 + 4 = 8). Neither the port nor
// the IPv6 scope is part of the text.
std::string addressText(const SocketAddress& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.isIpv4())
        inet_ntop(AF_INET, a.bytes.data() + 4, text, sizeof text);
    else
        inet_ntop(AF_INET6, a.bytes.data() + 8, text, sizeof text);
    return text;
}

// Gives the tests one veth link per suite, with the engine's end in this namespace and the phone's
// end in another. Because the link is shared, a test that adds interfaces or addresses has to
// remove them again. AvahiDiscoveryTest inherits the suite functions and so gets a link of its
// own.
class NetworkDiscoveryTest : public ::testing::Test {
protected:
    // When there is a problem net_ stays null. That is harmless because SetUp skips before a test
    // body can use it.
    static void SetUpTestSuite() {
        if (!namespaceProblem.empty()) return;
        std::string why;
        net_ = PhoneNetwork::create(why).release();
        if (!net_) namespaceProblem = why;
    }
    static void TearDownTestSuite() {
        delete net_;
        // Nulled because the derived suite uses the same static pointer for its own link.
        net_ = nullptr;
    }
    void SetUp() override {
        if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
        platform::bonjour::useLibraryForTesting(nullptr);
    }

    // A datagram socket in the phone namespace bound to sourcePort.
    int phoneSender(int family, std::uint16_t sourcePort) {
        // A socket belongs to the namespace it was created in, so whatever is sent on it leaves
        // from the phone's side although this process stays on the engine's side. The caller
        // closes the descriptor.
        const int fd = net_->phoneSocket(family, SOCK_DGRAM);
        EXPECT_GE(fd, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (family == AF_INET) {
            sockaddr_in a{};
            // The address stays zero, the wildcard, so the kernel picks the phone interface's
            // address as the source. The port is fixed so that tests can find it again in the
            // reports.
            a.sin_family = AF_INET;
            a.sin_port = htons(sourcePort);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(sourcePort);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            // Interface numbers are counted per namespace, so this has to be the phone's index and
            // not the engine's.
            const unsigned index = net_->phoneIndex();
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        }
        return fd;
    }
    void sendIpv4Beacon(int fd, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kBeaconPort);
        // The group is four bytes already in network order, so they are copied without conversion.
        std::memcpy(&to.sin_addr, kBeaconGroupIpv4, 4);
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }
    void sendIpv6Beacon(int fd, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(kBeaconPort);
        inet_pton(AF_INET6, "ff02::2:d644", &to.sin6_addr);
        // An ff02:: group has link-local scope and means nothing without an interface; the scope
        // id names the phone's end of the link.
        to.sin6_scope_id = net_->phoneIndex();
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

    static PhoneNetwork* net_;
};
PhoneNetwork* NetworkDiscoveryTest::net_ = nullptr;

// ---------------------------------------------------------------------------
// Adapters and sockets

TEST_F(NetworkDiscoveryTest, OneSocketPerUnicastAddressOfUsableAdaptersOnly) {
    // A second adapter that is down, with an address: it gets no socket.
    ASSERT_EQ(net_->runHere({"ip", "link", "add", "lxd0", "type", "veth", "peer", "name", "lxd1"}), 0);
    // A new veth pair starts down and nothing here brings it up, so lxd0 has an address and is
    // still not usable.
    ASSERT_EQ(net_->runHere({"ip", "addr", "add", "10.78.0.1/24", "dev", "lxd0"}), 0);
    // A layer-3 tunnel that is up (a tun device held open here) gets none
    // either, if the kernel offers one.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    // Stays false where the tun device cannot be opened or set up. The check further down then
    // expects lxt0 to be absent instead of failing the test.
    bool haveTunnel = false;
    if (tun >= 0) {
        ifreq request{};
        // IFF_TUN asks for a layer-3 device, without Ethernet headers, and IFF_NO_PI drops the
        // extra packet information prefix.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strcpy(request.ifr_name, "lxt0");
        haveTunnel = ioctl(tun, TUNSETIFF, &request) == 0 &&
                     net_->runHere({"ip", "addr", "add", "10.79.0.1/24", "dev", "lxt0"}) == 0 &&
                     net_->runHere({"ip", "link", "set", "lxt0", "up"}) == 0;
    }

    std::vector<platform::Adapter> adapters;
    ASSERT_TRUE(platform::listAdapters(adapters));
    bool sawLoopback = false, sawDown = false, sawTunnel = false;
    for (const auto& a : adapters) {
        if (a.name == "lo") {
            sawLoopback = true;
            EXPECT_EQ(a.ifType, platform::kAdapterTypeSoftwareLoopback);
        }
        if (a.name == "lxd0") {
            sawDown = true;
            EXPECT_EQ(a.operStatus, platform::kAdapterStatusDown);
        }
        if (a.name == "lxt0") {
            sawTunnel = true;
            EXPECT_EQ(a.ifType, platform::kAdapterTypeTunnel);
            EXPECT_EQ(a.operStatus, platform::kAdapterStatusUp);
        }
        if (a.name == PhoneNetwork::kEngineInterface) {
            EXPECT_EQ(a.ifType, platform::kAdapterTypeEthernet);
            EXPECT_EQ(a.operStatus, platform::kAdapterStatusUp);
        }
    }
    EXPECT_TRUE(sawLoopback);
    EXPECT_TRUE(sawDown);
    // Compared with haveTunnel rather than with true, so the test also holds on a kernel that
    // offers no tunnel.
    EXPECT_EQ(sawTunnel, haveTunnel);

    BeaconSockets sockets;
    sockets.open();
    int ipv4 = 0, ipv6 = 0;
    for (const auto& s : sockets.sockets()) {
        if (s->isIpv4()) {
            ++ipv4;
            // Checks which adapter the socket is for, not just how many there are: a socket for
            // loopback, lxd0 or lxt0 would show another address here.
            EXPECT_EQ(addressText(s->interfaceAddress()), PhoneNetwork::kEngineIpv4);
        } else {
            ++ipv6;
            EXPECT_EQ(s->interfaceIndex(), net_->engineIndex());
        }
    }
    // lxe0: one IPv4 address; fd77::1 and its link-local address.
    EXPECT_EQ(ipv4, 1);
    EXPECT_EQ(ipv6, 2);

    sockets.close();
    // Deleting one end of a veth pair deletes its peer too, so lxd1 needs no command of its own.
    net_->runHere({"ip", "link", "del", "lxd0"});
    // The tun device is not persistent: it lasts as long as its descriptor is open. Closing it
    // removes lxt0 and its address.
    if (tun >= 0) close(tun);
}

// ---------------------------------------------------------------------------
// Beacon reads, one pass at a time

struct ReadCase {
    const char* what;
    // All of them are sent before the first read, so they queue on one socket in this order.
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::vector<std::size_t> reportsPerRead;  // reports after each read, in turn
};

TEST_F(NetworkDiscoveryTest, BeaconReadsFollowTheSizeTypeAndCountRules) {
    const PhoneId id = idFromHex("00112233445566778899aabbccddeeff");
    auto valid = [&](std::size_t size = 280) { return beaconBytes(id, 2, "Pixel", size); };
    // Five more beacons than one pass may take, each with its own id. The first pass must stop at
    // kMost and the second one fetch the remaining 5.
    std::vector<std::vector<std::uint8_t>> flood;
    constexpr std::size_t kMost = BeaconSockets::kReadsPerSocket;
    for (std::size_t i = 0; i < kMost + 5; ++i)
        flood.push_back(beaconBytes(test::phoneId(std::uint32_t(i)), 2, "Flood"));

    // The report counts are running totals. With {0, 1} the first pass stops at the badly sized
    // datagram while the valid one stays queued, and the second pass reports it. With {1} a
    // skipped datagram does not end the pass, so the valid one behind it arrives in the same read.
    // The header 0x01000117 claims 279 bytes, one too few.
    const std::vector<ReadCase> cases = {
        {"280 bytes with header 0x01000118", {valid()}, {1}},
        {"560 bytes is still read whole", {valid(560)}, {1}},
        {"279 bytes ends the socket's pass", {valid(279), valid()}, {0, 1}},
        {"561 bytes ends the socket's pass", {valid(561), valid()}, {0, 1}},
        {"wrong type is skipped, reading goes on", {beaconBytes(id, 2, "x", 280, 0x02000118), valid()}, {1}},
        {"length field below 280 is skipped", {beaconBytes(id, 2, "x", 300, 0x01000117), valid()}, {1}},
        {"length field above the size is accepted", {beaconBytes(id, 2, "x", 280, 0x01FFFFFF)}, {1}},
        {"at most kReadsPerSocket per socket per pass", flood, {kMost, kMost + 5}},
    };

    BeaconSockets sockets;
    sockets.open();
    ASSERT_FALSE(sockets.sockets().empty());
    std::atomic<bool> running{true};
    const int fd = phoneSender(AF_INET, 40001);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sink for each case makes its totals start at 0.
        test::RecordingNetworkSink sink;
        for (const auto& d : c.datagrams) sendIpv4Beacon(fd, d);
        // Gives the datagrams time to cross the link. A read that came too early would count too
        // few and leave the rest to a later pass.
        std::this_thread::sleep_for(50ms);
        for (std::size_t expected : c.reportsPerRead) {
            sockets.read(&sink, running);
            EXPECT_EQ(sink.reports().size(), expected);
        }
        for (const Report& r : sink.reports()) {
            // A beacon has no port field, so the port to connect to is the fixed control port. The
            // address still carries the port the datagram came from.
            EXPECT_EQ(r.portNetworkOrder, htons(kPhoneControlPort));
            EXPECT_TRUE(r.address.isIpv4());
            EXPECT_EQ(addressText(r.address), PhoneNetwork::kPhoneIpv4);
            EXPECT_EQ(r.address.port(), 40001);  // the sender's own port, as received
        }
        // Nothing left over for the next case.
        sockets.read(&sink, running);
    }
    close(fd);
}

TEST_F(NetworkDiscoveryTest, BeaconFieldsReachTheSink) {
    BeaconSockets sockets;
    sockets.open();
    std::atomic<bool> running{true};
    const int fd = phoneSender(AF_INET, 40002);
    const PhoneId id = idFromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    test::RecordingNetworkSink sink;

    sendIpv4Beacon(fd, beaconBytes(id, 0xFFFE, "Kitchen phone"));
    auto noNul = beaconBytes(id, 3, "");
    // Overwrites the whole name field, which starts at 4 + 16 + 2 + 2 = 24, so that no terminating
    // NUL is left. The name must then end at 256 characters and not run on.
    std::memset(noNul.data() + 24, 'N', 256);
    sendIpv4Beacon(fd, noNul);
    std::this_thread::sleep_for(50ms);
    sockets.read(&sink, running);

    const auto reports = sink.reports();
    // An assertion, because the lines below index both reports.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, id);
    EXPECT_EQ(reports[0].kind, 0xFFFE);  // unsigned 16-bit, widened
    EXPECT_EQ(reports[0].name, "Kitchen phone");
    EXPECT_EQ(reports[1].kind, 3);
    EXPECT_EQ(reports[1].name, std::string(256, 'N'));

    // Cleared running stops reading before the next datagram.
    sendIpv4Beacon(fd, beaconBytes(id, 1, "late"));
    // The beacon has to be waiting before running is cleared; otherwise an unchanged count would
    // prove nothing.
    std::this_thread::sleep_for(50ms);
    running = false;
    sockets.read(&sink, running);
    EXPECT_EQ(sink.reports().size(), 2u);
    close(fd);
}

// One multicast datagram is delivered to each socket that joined its group on that interface. A
// sink must therefore be ready to hear of the same phone more than once for a single beacon.
TEST_F(NetworkDiscoveryTest, Ipv6BeaconIsSeenOncePerIpv6Address) {
    BeaconSockets sockets;
    sockets.open();
    std::atomic<bool> running{true};
    const int fd = phoneSender(AF_INET6, 40003);
    const PhoneId id = idFromHex("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    test::RecordingNetworkSink sink;
    sendIpv6Beacon(fd, beaconBytes(id, 2, "Six"));
    std::this_thread::sleep_for(50ms);
    sockets.read(&sink, running);
    const auto reports = sink.reports();
    // lxe0 has two IPv6 addresses, so two sockets on the same interface.
    ASSERT_EQ(reports.size(), 2u);
    for (const Report& r : reports) {
        EXPECT_EQ(r.id, id);
        EXPECT_FALSE(r.address.isIpv4());
        EXPECT_EQ(r.address.port(), 40003);
        EXPECT_EQ(r.portNetworkOrder, htons(kPhoneControlPort));
    }
    close(fd);
}

// ---------------------------------------------------------------------------
// The discovery thread

// A report that throws on the discovery thread is recorded and that phone
// dropped; discovery goes on and reports the next beacon.
TEST_F(NetworkDiscoveryTest, AReportThatThrowsIsRecordedAndDiscoveryGoesOn) {
    test::TempConfigHome config;
    NetworkDiscovery discovery;
    test::RecordingNetworkSink sink;
    // Makes one report throw. The beacon that triggers it is lost, so the loop below has to send
    // more.
    sink.throwsLeft.store(1);
    discovery.Start(&sink);
    const int fd = phoneSender(AF_INET, 51516);
    const PhoneId id = idFromHex("2234567890abcdef1234567890abcdef");
    auto seen = [&](const Report& r) { return r.id == id; };
    bool found = false;
    // Up to 20 beacons half a second apart, 10 s in all. Repeating also covers beacons sent before
    // the thread is listening, since a datagram nobody receives is gone.
    for (int i = 0; i < 20 && !found; ++i) {
        sendIpv4Beacon(fd, beaconBytes(id, 2, "Thrown once"));
        found = sink.waitFor(seen, 0.5);
    }
    EXPECT_TRUE(found);
    // At or below 0 means the throw really happened, so finding the phone was a recovery and not
    // an undisturbed first report.
    EXPECT_LE(sink.throwsLeft.load(), 0);
    EXPECT_TRUE(discovery.running());
    EXPECT_EQ(test::storedFailure(), "we:mc:491");
    // The sink is declared after discovery and so is destroyed before it. The thread has to be
    // stopped here, while the sink still exists.
    discovery.Start(nullptr);
    close(fd);
}

TEST_F(NetworkDiscoveryTest, WithoutDnsSdTheThreadStillReportsBeacons) {
    // The real Bonjour library, but no daemon behind it (no D-Bus), and no
    // system back end: beacons only.
    NetworkDiscovery discovery;
    test::RecordingNetworkSink sink;
    discovery.Start(&sink);
    EXPECT_TRUE(discovery.running());

    const int fd = phoneSender(AF_INET, 51515);
    const PhoneId id = idFromHex("1234567890abcdef1234567890abcdef");
    auto seen = [&](const Report& r) { return r.id == id; };
    bool found = false;
    for (int i = 0; i < 20 && !found; ++i) {
        sendIpv4Beacon(fd, beaconBytes(id, 2, "Beacon only"));
        found = sink.waitFor(seen, 0.5);
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(discovery.backend(), NetworkDiscovery::Backend::kNone);
    const Report r = sink.reports().front();
    EXPECT_EQ(r.portNetworkOrder, htons(4699));
    EXPECT_EQ(r.address.port(), 51515);
    EXPECT_EQ(r.name, "Beacon only");

    // A restart keeps reporting; a stop ends it.
    discovery.Start(&sink);
    EXPECT_TRUE(discovery.running());
    // Without this the reports from before the restart would satisfy the wait below at once.
    sink.clear();
    found = false;
    for (int i = 0; i < 20 && !found; ++i) {
        sendIpv4Beacon(fd, beaconBytes(id, 2, "After restart"));
        found = sink.waitFor(seen, 0.5);
    }
    EXPECT_TRUE(found);

    discovery.Start(nullptr);
    EXPECT_FALSE(discovery.running());
    sink.clear();
    sendIpv4Beacon(fd, beaconBytes(id, 2, "After stop"));
    // Three times the half second that the loops above allow per beacon, so a thread that was
    // still reading would have had time to report.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(sink.reports().empty());
    close(fd);
}

// ---------------------------------------------------------------------------
// DNS-SD through avahi

class AvahiDiscoveryTest : public NetworkDiscoveryTest {
protected:
    void SetUp() override {
        NetworkDiscoveryTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only. Without this check the
        // daemons would be started with net_ possibly null.
        if (IsSkipped()) return;
        if (const std::string why = test::avahiDaemonProblem(); !why.empty()) GTEST_SKIP() << why;
        dir_ = engineDirectory();
        // A failed test leaves its directory behind, and mkdir would then fail because it exists.
        net_->runHere({"rm", "-rf", dir_});
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        std::string why;
        // The two daemons have separate buses and interfaces, one in each namespace, so what the
        // engine side learns of a service has to cross the veth link by multicast DNS.
        phone_ = test::AvahiSide::start(dir_ + "/phone", "lumoxphone", PhoneNetwork::kPhoneInterface,
                                        net_->phoneNamespace(), why);
        ASSERT_TRUE(phone_) << why;
        engine_ = test::AvahiSide::start(dir_ + "/engine", "lumoxengine", PhoneNetwork::kEngineInterface, "", why);
        ASSERT_TRUE(engine_) << why;
        // The engine's Bonjour library talks to this side's daemon.
        ASSERT_EQ(engine_->busAddress(), engineBusAddress());
    }
    void TearDown() override {
        // The publisher goes before the daemon it is connected to. This also runs after a skip,
        // when the pointers are null and dir_ may be empty, which the check below allows for.
        publisher_.reset();
        engine_.reset();
        phone_.reset();
        // Kept after a failure for its logs; the next test starts afresh.
        if (!dir_.empty() && !HasFailure()) net_->runHere({"rm", "-rf", dir_});
    }
    // The service stays published while the returned process lives, so the caller has to keep the
    // pointer. The bus address is set for the child because the inherited one leads to the
    // engine's daemon.
    std::unique_ptr<test::ChildProcess> publish(const std::string& instance, const std::string& port) {
        return test::ChildProcess::start(net_->inPhone({"avahi-publish", "-s", instance, "_lumoxwebcam._tcp", port}),
                                         dir_ + "/publish.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + phone_->busAddress()});
    }

    test::TempConfigHome config_;
    std::string dir_;
    std::unique_ptr<test::AvahiSide> phone_, engine_;
    std::unique_ptr<test::ChildProcess> publisher_;
};

TEST_F(AvahiDiscoveryTest, PublishedServiceIsResolvedToThePhonesAddress) {
    // Exactly 32 hex digits, the part of the instance name that makes the id; the "-Lounge" behind
    // them must not change it.
    const char* hex = "c0ffee00112233445566778899aabbcc";
    publisher_ = publish(std::string(hex) + "-Lounge", "4699");
    ASSERT_TRUE(publisher_);
    // A short instance name still makes a full name of 32 characters and
    // more: its id comes from the pairs, a pair without a leading hex digit
    // giving 0 ("._", "lu", "mo", "xw"; then "eb").
    auto shortOne = publish("c0ffee0011223344556677", "4700");
    // The 22 digits give 11 bytes, the next four pairs give 0 and "eb" gives 0xeb: 11 + 4 + 1 = 16
    // bytes.
    const PhoneId shortId = idFromHex("c0ffee001122334455667700000000eb");
    // "a._lumoxwebcam._tcp.local." is shorter than 32: a failure record.
    auto tooShort = publish("a", "4701");

    NetworkDiscovery discovery;
    test::RecordingNetworkSink sink;
    discovery.Start(&sink);
    const PhoneId id = idFromHex(hex);
    ASSERT_TRUE(sink.waitFor([&](const Report& r) { return r.id == id; }, 30.0))
        << "see " << engine_->logPath() << " and " << phone_->logPath();
    EXPECT_EQ(discovery.backend(), NetworkDiscovery::Backend::kBonjour);
    for (const Report& r : sink.reports()) {
        // The sink also holds reports of the short-named service, to which the checks below do not
        // apply.
        if (!(r.id == id)) continue;
        EXPECT_EQ(r.kind, 7);
        EXPECT_EQ(r.name, "");
        EXPECT_EQ(r.portNetworkOrder, htons(4699));
        const std::string address = addressText(r.address);
        // The phone's interface has an IPv4 address, a global IPv6 one and a link-local one, and
        // the resolve may yield any of them.
        const bool phoneAddress = address == PhoneNetwork::kPhoneIpv4 || address == PhoneNetwork::kPhoneIpv6 ||
                                  address.rfind("fe80:", 0) == 0;
        EXPECT_TRUE(phoneAddress) << address;
    }
    EXPECT_TRUE(
        sink.waitFor([&](const Report& r) { return r.id == shortId && r.portNetworkOrder == htons(4700); }, 30.0));
    bool recorded = false;
    // The record is written on the discovery thread at a time the test cannot know, so it is
    // polled for up to 10 s. The name in question has 26 characters, fewer than the 32 an id
    // needs.
    for (int i = 0; i < 100 && !recorded; ++i) {
        recorded = test::storedFailure("") == "we:mc:489";
        if (!recorded) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(recorded) << test::storedFailure("");
    for (const Report& r : sink.reports()) EXPECT_NE(r.portNetworkOrder, htons(4701));

    // A withdrawn instance is resolved as well: the browse reply that
    // removes it starts one more resolve.
    const auto before = discovery.bonjourWithdrawnResolves();
    // Ends avahi-publish, upon which its daemon withdraws the service. The counter is read before
    // this, so that a quick resolve is not missed.
    publisher_.reset();
    bool resolvedAgain = false;
    for (int i = 0; i < 300 && !resolvedAgain; ++i) {
        std::this_thread::sleep_for(100ms);
        resolvedAgain = discovery.bonjourWithdrawnResolves() > before;
    }
    EXPECT_TRUE(resolvedAgain);
    discovery.Start(nullptr);
}

TEST_F(AvahiDiscoveryTest, LumoxPhoneIsFoundByDnsSdAndBeaconAndAnswersOnTheReportedAddress) {
    const std::string phone = std::string(LUMOX_BIN_DIR) + "/lumox-phone";
    if (access(phone.c_str(), X_OK) != 0) GTEST_SKIP() << "lumox-phone is not built at " << phone;
    const char* hex = "5eed5eed5eed5eed0123456789abcdef";
    publisher_ = test::ChildProcess::start(
        net_->inPhone({phone, "--id", hex, "--name", "Namespace phone", "--dnssd", "--beacon", "--no-audio",
                       "--no-video", "--beacon-interval", "0.5"}),
        dir_ + "/lumox-phone.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + phone_->busAddress()});
    ASSERT_TRUE(publisher_);

    NetworkDiscovery discovery;
    test::RecordingNetworkSink sink;
    discovery.Start(&sink);
    const PhoneId id = idFromHex(hex);
    ASSERT_TRUE(sink.waitFor([&](const Report& r) { return r.id == id && r.kind == 7; }, 30.0))
        << "see " << dir_ << "/lumox-phone.log";
    // DNS-SD reports come with an empty name, as the test above checks, so a report with this name
    // shows that a beacon arrived as well.
    ASSERT_TRUE(sink.waitFor([&](const Report& r) { return r.id == id && r.name == "Namespace phone"; }, 10.0));
    discovery.Start(nullptr);

    // The DNS-SD address with the reported port reaches the phone's control port.
    for (const Report& r : sink.reports()) {
        if (!(r.id == id) || r.kind != 7) continue;
        SocketAddress target = r.address;
        // Both sides use network order, so no conversion belongs here. The address as reported may
        // hold a different port, which is why it is replaced before connecting.
        target.setPortNetworkOrder(r.portNetworkOrder);
        const int s = socket(target.isIpv4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(target.native()), socklen_t(target.length())), 0)
            << addressText(target) << ": " << std::strerror(errno);
        close(s);
        // One successful connection is enough; later reports of the same phone may name its other
        // addresses.
        break;
    }
}

// ---------------------------------------------------------------------------
// The address watch

TEST_F(NetworkDiscoveryTest, AddressWatchFiresOnAnAddressChangeInThisNamespaceOnly) {
    platform::AddressWatch watch;
    ASSERT_TRUE(watch.arm());
    EXPECT_FALSE(watch.signalled());

    // A change on the phone's side is another namespace's business.
    ASSERT_EQ(net_->runInPhone({"ip", "addr", "add", "10.77.5.2/24", "dev", PhoneNetwork::kPhoneInterface}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(watch.signalled());

    ASSERT_EQ(net_->runHere({"ip", "addr", "add", "10.77.5.1/24", "dev", PhoneNetwork::kEngineInterface}), 0);
    bool fired = false;
    // The kernel announces the change asynchronously, so the watch is polled for up to 1 s.
    for (int i = 0; i < 100 && !fired; ++i) {
        fired = watch.signalled();
        if (!fired) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fired);

    // Clears the first signal. Without it the IPv6 part below would pass on the IPv4 change alone.
    ASSERT_TRUE(watch.rearm());
    EXPECT_FALSE(watch.signalled());
    ASSERT_EQ(
        net_->runHere({"ip", "-6", "addr", "add", "fd77:5::1/64", "dev", PhoneNetwork::kEngineInterface, "nodad"}),
        0);
    fired = false;
    for (int i = 0; i < 100 && !fired; ++i) {
        fired = watch.signalled();
        if (!fired) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fired);
    ASSERT_TRUE(watch.rearm());

    // The link is shared by the suite. A second address left on the engine's interface would add a
    // socket and upset the counts in the other tests if they run after this one.
    net_->runHere({"ip", "addr", "del", "10.77.5.1/24", "dev", PhoneNetwork::kEngineInterface});
    net_->runHere({"ip", "-6", "addr", "del", "fd77:5::1/64", "dev", PhoneNetwork::kEngineInterface});
    net_->runInPhone({"ip", "addr", "del", "10.77.5.2/24", "dev", PhoneNetwork::kPhoneInterface});
}

}  // namespace
}  // namespace lumox
