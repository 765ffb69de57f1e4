// loudara-cli onair --http as a monitor, a script and a browser meet it: nothing but the page
// without the token, no change from another origin, bad values and huge bodies refused with their
// own statuses, the changes logged with time and address; fifty pages following the meters while
// the output never runs dry; the metrics complete; and the now-playing title on Icecast's own
// status page, from the API and from the playout program's file.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "servers/test_servers.h"
#include "wav_builder.h"

namespace loudara {
namespace {

using nlohmann::json;
using test::Child;
using test::DummyJackServer;
using test::readText;
using test::waitFor;

const std::string kToken = "test-token-0123456789abcdef";

class RemoteControl : public TempFolder {
protected:
    std::unique_ptr<DummyJackServer> jack;
    std::string tokenFile, logPath;
    int port = 0;

    void SetUp() override {
        TempFolder::SetUp();
        jack = std::make_unique<DummyJackServer>(44100);
        if (!jack->installed()) GTEST_SKIP() << "SKIP: " << jack->why();
        ASSERT_TRUE(jack->running()) << jack->why();
        // The user's files (the users/ folder the API saves to) in the test's own folder.
        setenv("HOME", folder.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        tokenFile = (folder / "token").string();
        std::ofstream(tokenFile) << kToken << "\n";
        chmod(tokenFile.c_str(), 0600);
        logPath = (folder / "onair.log").string();
        port = test::freeLoopbackPort();
    }
    void TearDown() override {
        jack.reset();
        TempFolder::TearDown();
    }

    Child startOnAir(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {LOUDARA_CLI, "onair", "--device", "jack", "--http", std::to_string(port),
                                         "--http-token-file", tokenFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return Child(args, (folder / "onair.out").string(), logPath);
    }
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_read_timeout(10, 0);
        c->set_connection_timeout(5, 0);
        return c;
    }
    static httplib::Headers withToken(httplib::Headers more = {}) {
        more.emplace("Authorization", "Bearer " + kToken);
        return more;
    }
    json status() const {
        const auto r = client()->Get("/api/status", withToken());
        return r && r->status == 200 ? json::parse(r->body) : json();
    }
    bool waitOnAir(double seconds = 20) {
        return waitFor(seconds, [&] {
            const json j = status();
            return !j.is_null() && j["state"] == "on-air";
        });
    }
    // A request of any method, with `headers` and a JSON body.
    httplib::Result send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                         const std::string& body = "{}", const char* type = "application/json") const {
        auto c = client();
        if (method == "GET") return c->Get(path.c_str(), headers);
        if (method == "DELETE") return c->Delete(path.c_str(), headers, body, type);
        if (method == "PATCH") return c->Patch(path.c_str(), headers, body, type);
        if (method == "PUT") return c->Put(path.c_str(), headers, body, type);
        return c->Post(path.c_str(), headers, body, type);
    }
    double parameter(const std::string& name) const {
        const auto r = client()->Get("/api/parameters", withToken());
        if (!r || r->status != 200) return NAN;
        const json list = json::parse(r->body)["parameters"];
        for (const json& p : list) {
            if (p["name"] == name) return p["value"].get<double>();
        }
        return NAN;
    }
};

struct Endpoint {
    const char* method;
    const char* path;
    const char* body;
};
const Endpoint kEndpoints[] = {
    {"GET", "/api/status", ""},       {"GET", "/api/parameters", ""},
    {"PATCH", "/api/parameters", R"({"driveDb[2]": 7})"},
    {"GET", "/api/presets", ""},      {"PUT", "/api/preset", R"({"id": 335})"},
    {"POST", "/api/reload", "{}"},    {"POST", "/api/save", R"({"name": "x"})"},
    {"POST", "/api/metadata", R"({"title": "x"})"},
    {"GET", "/api/events", ""},       {"GET", "/metrics", ""},
    {"DELETE", "/api/session", ""},
};

TEST_F(RemoteControl, EveryRequestButThePageNeedsTheTokenAndAChangeItsOriginAValidValueAndASmallBody) {
    Child onair = startOnAir();
    ASSERT_TRUE(waitOnAir()) << readText(logPath);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    const auto page = client()->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Loudara ON-AIR</title>"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

    const double drive = parameter("driveDb[2]");
    for (const Endpoint& e : kEndpoints) {
        const auto bare = send(e.method, e.path, {}, e.body);
        ASSERT_TRUE(bare) << e.path;
        EXPECT_EQ(bare->status, 401) << e.method << " " << e.path;
        if (std::string(e.method) == "GET") continue;
        const auto foreign = send(e.method, e.path, withToken({{"Origin", "http://evil.example"}}), e.body);
        EXPECT_EQ(foreign->status, 403) << e.method << " " << e.path;
        const auto otherPort = send(e.method, e.path, withToken({{"Referer", "http://127.0.0.1:1/page"}}), e.body);
        EXPECT_EQ(otherPort->status, 403) << e.method << " " << e.path;
    }
    EXPECT_EQ(parameter("driveDb[2]"), drive) << "no refused request changed anything";

    // Values, bodies and names the server will not take.
    const httplib::Headers mine = withToken({{"Origin", origin}});
    auto r = send("PATCH", "/api/parameters", mine, R"({"driveDb[2]": 30})");
    EXPECT_EQ(r->status, 422);
    EXPECT_NE(r->body.find("must be between 0 and 24 dB (30 given)"), std::string::npos) << r->body;
    EXPECT_EQ(send("PUT", "/api/preset", mine, R"({"id": 999})")->status, 422);
    EXPECT_EQ(send("POST", "/api/save", mine, R"({"name": "../../ldmp3"})")->status, 422);
    EXPECT_EQ(send("PUT", "/api/preset", mine, R"({"user": "../ldmp3"})")->status, 422);
    EXPECT_EQ(send("PATCH", "/api/parameters", mine, "{not json")->status, 400);
    EXPECT_EQ(send("PATCH", "/api/parameters", mine, R"({"driveDb[2]": 7})", "text/plain")->status, 415);
    EXPECT_EQ(send("POST", "/api/metadata", mine, R"({"title": ")" + std::string(1 << 20, 'x') + "\"}")->status, 413);
    EXPECT_EQ(send("POST", "/api/reload", mine)->status, 409) << "there is no --params file";
    EXPECT_EQ(send("POST", "/api/metadata", mine, R"({"title": "x"})")->status, 409) << "there is no stream";
    EXPECT_EQ(parameter("driveDb[2]"), drive);

    // A script with the token (no Origin at all) and the page's own origin both change things.
    r = send("PATCH", "/api/parameters", withToken(), R"({"driveDb[2]": 7.5})");
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(parameter("driveDb[2]"), 7.5);
    EXPECT_EQ(send("PUT", "/api/preset", mine, R"({"id": 335})")->status, 200);
    EXPECT_EQ(send("POST", "/api/save", mine, R"({"name": "evening"})")->status, 201);
    const fs::path saved = folder / ".local/share/loudara/users/evening.ld3";
    EXPECT_EQ(fs::file_size(saved), 1899u);
    EXPECT_EQ(send("POST", "/api/save", mine, R"({"name": "evening"})")->status, 409) << "never written over unasked";
    EXPECT_EQ(send("POST", "/api/save", mine, R"({"name": "evening", "replace": true})")->status, 201);
    EXPECT_EQ(send("PUT", "/api/preset", mine, R"({"user": "evening"})")->status, 200);
    EXPECT_EQ(send("PUT", "/api/preset", mine, R"({"user": "nobody"})")->status, 404);
    const std::string log = readText(logPath);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1: set driveDb\[2\] [0-9.]+ -> 7\.5)")))
        << log;
    EXPECT_NE(log.find("127.0.0.1: preset 335 (internet-talk-music)"), std::string::npos) << log;

    // The page's session: the token once, then a cookie the browser cannot hand to a script or
    // to another site; a change by cookie must still name its origin.
    r = send("POST", "/api/session", mine, "");
    ASSERT_EQ(r->status, 200);
    const std::string cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    const std::string session = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(send("GET", "/api/status", {{"Cookie", session}})->status, 200);
    EXPECT_EQ(send("PATCH", "/api/parameters", {{"Cookie", session}}, R"({"driveDb[2]": 8})")->status, 403);
    EXPECT_EQ(send("PATCH", "/api/parameters", {{"Cookie", session}, {"Origin", origin}}, R"({"driveDb[2]": 8})")->status, 200);
    EXPECT_EQ(send("DELETE", "/api/session", {{"Cookie", session}, {"Origin", origin}}, "")->status, 200);
    EXPECT_EQ(send("GET", "/api/status", {{"Cookie", session}})->status, 401);

    // Wrong tokens: the third closes the address for a second, even to the right token.
    const httplib::Headers wrong = {{"Authorization", "Bearer wrong-token-0123456789"}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send("GET", "/api/status", wrong)->status, 401);
    r = send("GET", "/api/status", withToken());
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
    EXPECT_TRUE(waitFor(3, [&] { return send("GET", "/api/status", withToken())->status == 200; }));

    // The token never shows in the process list.
    EXPECT_EQ(readText("/proc/" + std::to_string(onair.pid()) + "/cmdline").find(kToken), std::string::npos);
    onair.signal(SIGTERM);
    EXPECT_EQ(onair.wait(15), 130);
}

TEST_F(RemoteControl, ATokenFileOthersMayReadIsRefusedBeforeAnythingStarts) {
    chmod(tokenFile.c_str(), 0644);
    Child onair = startOnAir();
    EXPECT_EQ(onair.wait(15), 1);
    EXPECT_NE(readText(logPath).find("may be read or written by others; make it the owner's alone (chmod 600"),
              std::string::npos)
        << readText(logPath);
    chmod(tokenFile.c_str(), 0600);
    Child alone = Child({LOUDARA_CLI, "onair", "--device", "jack", "--http", std::to_string(port)}, "/dev/null", logPath);
    EXPECT_EQ(alone.wait(15), 2);
    EXPECT_NE(readText(logPath).find("--http and --http-token-file go together"), std::string::npos);
}

// Fifty pages follow the meters while scripts read the status and the metrics: once all have
// connected, the pages get about ten meters a second for four seconds, every request is
// answered, and the output never runs dry. (The window is counted from when the last page has had
// time to connect: on a loaded machine, starting fifty threads below the service's priority can
// take a second and more.)
TEST_F(RemoteControl, FiftyPagesFollowTheMetersWhileTheOutputNeverRunsDry) {
    Child onair = startOnAir();
    ASSERT_TRUE(waitOnAir()) << readText(logPath);
    constexpr int kPages = 50;
    std::atomic<int> started{0};
    std::vector<int> frames(kPages, 0);
    std::vector<std::thread> pages;
    // The counted window, in steady-clock ticks; until it is set, pages count nothing and go on.
    constexpr test::Clock::rep kNotYet = std::numeric_limits<test::Clock::rep>::max();
    std::atomic<test::Clock::rep> countFrom{kNotYet}, countUntil{kNotYet};
    for (int i = 0; i < kPages; ++i) {
        pages.emplace_back([&, i] {
            // The pages stand for browsers on other machines: below the service in this one.
            [[maybe_unused]] const int niced = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
            auto c = client();
            ++started;
            c->Get("/api/events", withToken(), [&](const char* data, std::size_t length) {
                const test::Clock::rep now = test::Clock::now().time_since_epoch().count();
                if (now < countFrom) return true;
                const std::string text(data, length);
                for (std::size_t at = 0; (at = text.find("data: ", at)) != std::string::npos; at += 6) ++frames[i];
                return now < countUntil;
            });
        });
    }
    EXPECT_TRUE(waitFor(60, [&] { return started == kPages; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const test::Clock::time_point from = test::Clock::now(), until = from + std::chrono::seconds(4);
    countUntil = until.time_since_epoch().count();
    countFrom = from.time_since_epoch().count();
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> scripts;
    for (int i = 0; i < 4; ++i) {
        scripts.emplace_back([&, i] {
            while (test::Clock::now() < until) {
                const auto r = client()->Get(i % 2 ? "/metrics" : "/api/status", withToken());
                ++(r && r->status == 200 ? answered : failed);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    for (std::thread& t : scripts) t.join();
    for (std::thread& t : pages) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(answered, 40);
    // A page the machine leaves waiting gets only the newest meters when it reads again, so on a
    // loaded machine a few pages miss a second's worth; none falls far behind.
    int allFrames = 0;
    for (int i = 0; i < kPages; ++i) {
        EXPECT_GE(frames[i], 20) << "page " << i << " (4 s at about ten a second)";
        allFrames += frames[i];
    }
    EXPECT_GE(allFrames, 32 * kPages) << "(4 s at about ten a second)";

    // The metrics, as a scraper reads them: every figure named, the pages counted.
    const auto metrics = client()->Get("/metrics", withToken());
    ASSERT_TRUE(metrics && metrics->status == 200);
    for (const char* name : {"loudara_peak_dbfs{point=\"input\"}", "loudara_peak_dbfs{point=\"output\"}",
                             "loudara_loudness_lufs{window=\"momentary\"}", "loudara_loudness_lufs{window=\"short-term\"}",
                             "loudara_loudness_lufs{window=\"integrated\"}", "loudara_true_peak_dbtp{window=\"run\"}",
                             "loudara_underflows_total 0", "loudara_overflows_total 0", "loudara_xruns_total",
                             "loudara_stream_connected 0", "loudara_stream_bytes_sent_total",
                             "loudara_stream_reconnections_total", "loudara_uptime_seconds",
                             "loudara_parameter_reloads_total{result=\"loaded\"} 0", "loudara_silence_seconds_total"}) {
        EXPECT_NE(metrics->body.find(std::string("\n") + name), std::string::npos) << name << "\n" << metrics->body;
    }
    const json after = status();
    EXPECT_EQ(after["underflows"], 0);
    EXPECT_EQ(after["overflows"], 0);
    onair.signal(SIGTERM);
    EXPECT_EQ(onair.wait(15), 130);
}

// The title Icecast's own status page shows for the mount ("" when none or no such mount).
std::string icecastTitle(int port) {
    httplib::Client c("127.0.0.1", port);
    const auto r = c.Get("/status-json.xsl");
    if (!r || r->status != 200) return "";
    const json j = json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.contains("icestats") || !j["icestats"].contains("source")) return "";
    json source = j["icestats"]["source"];
    if (source.is_array()) source = source[0];
    return source.contains("title") && source["title"].is_string() ? source["title"].get<std::string>() : "";
}

TEST_F(RemoteControl, NowPlayingTitlesReachIcecastsStatusPageFromTheApiAndFromThePlayoutFile) {
    test::IcecastServer icecast(folder / "icecast", test::freeLoopbackPort());
    if (!icecast.installed()) GTEST_SKIP() << "SKIP: " << icecast.why();
    ASSERT_TRUE(icecast.running()) << icecast.why();
    const std::string playout = (folder / "nowplaying.txt").string();
    setenv("LOUDARA_ICECAST_PASSWORD", "loudara-test", 1);  // for the child only
    Child onair = startOnAir({"--output", "none", "--icecast",
                              "icecast://127.0.0.1:" + std::to_string(icecast.port()) + "/live.mp3",
                              "--metadata-file", playout});
    unsetenv("LOUDARA_ICECAST_PASSWORD");
    ASSERT_TRUE(waitFor(60, [&] {
        const json j = status();
        return !j.is_null() && j["stream"].is_object() && j["stream"]["state"] == "connected";
    })) << readText(logPath);

    const auto r = send("POST", "/api/metadata", withToken(), R"({"title": "Feeling Good", "artist": "Nina Simone"})");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(waitFor(15, [&] { return icecastTitle(icecast.port()) == "Nina Simone - Feeling Good"; }))
        << icecastTitle(icecast.port()) << "\n" << readText(logPath);

    // The playout program writes its file: the new title follows without a request.
    std::ofstream(folder / "next.txt") << "artist=Miles Davis\ntitle=So What\n";
    fs::rename(folder / "next.txt", playout);
    EXPECT_TRUE(waitFor(15, [&] { return icecastTitle(icecast.port()) == "Miles Davis - So What"; }))
        << icecastTitle(icecast.port()) << "\n" << readText(logPath);
    EXPECT_NE(readText(logPath).find("now playing: Miles Davis - So What"), std::string::npos);
    onair.signal(SIGTERM);
    EXPECT_EQ(onair.wait(15), 130);
}

}  // namespace
}  // namespace loudara
