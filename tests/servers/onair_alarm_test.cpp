// loudara-cli onair's dead-air alarm and its secrets, driven from outside as a station runs it: a
// silent input raises the alarm once (the command runs once, the status says so, the fallback song
// goes out through the chain), a player connected to the input ends it once and the fallback gives
// way; the Icecast password never appears in the process list nor in the environment of the
// programs the service starts; a run whose stream never connected ends with status 1.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "servers/test_servers.h"
#include "wav_builder.h"

namespace loudara {
namespace {

using test::Child;
using test::DummyJackServer;
using test::IcecastServer;
using test::readText;
using test::waitFor;
using nlohmann::json;

std::vector<int16_t> tone(double hz, double dbfs, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 44100);
    const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0);
    std::vector<int16_t> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 44100.0)));
    }
    return out;
}

// The body of an HTTP GET to 127.0.0.1:port.
std::string httpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
        }
    }
    close(fd);
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

class OnAirAlarm : public TempFolder {
protected:
    std::unique_ptr<DummyJackServer> jack;
    std::string statusPath, logPath;

    void SetUp() override {
        TempFolder::SetUp();
        jack = std::make_unique<DummyJackServer>(44100);
        if (!jack->installed()) GTEST_SKIP() << "SKIP: " << jack->why();
        ASSERT_TRUE(jack->running()) << jack->why();
        statusPath = (folder / "onair.json").string();
        logPath = (folder / "onair.log").string();
    }
    void TearDown() override {
        jack.reset();
        TempFolder::TearDown();
    }
    Child startOnAir(std::vector<std::string> extra, std::vector<std::string> before = {}) {
        std::vector<std::string> args = before;
        for (const char* a : {LOUDARA_CLI, "onair", "--device", "jack", "--status-interval", "1", "--status-file"}) args.push_back(a);
        args.push_back(statusPath);
        args.insert(args.end(), extra.begin(), extra.end());
        return Child(args, (folder / "onair.out").string(), logPath);
    }
    json status() const {
        const std::string text = readText(statusPath);
        return text.empty() ? json() : json::parse(text);
    }
    bool waitStatus(double seconds, const std::function<bool(const json&)>& done) {
        return waitFor(seconds, [&] {
            const json j = status();
            return !j.is_null() && done(j);
        });
    }
    std::size_t count(const std::string& text, const std::string& what) const {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(OnAirAlarm, DeadAirRunsTheCommandOnceTheFallbackPlaysAndGivesWayAndSoundBackRunsTheEndCommandOnce) {
    const std::string song = write("programme.wav", pcmWave(tone(1000, -12, 40), 2, 44100));
    const std::string fallback = write("fallback.wav", pcmWave(tone(440, -6, 5), 2, 44100));
    const std::string events = (folder / "events.txt").string();
    const std::string script = (folder / "event.sh").string();
    std::ofstream(script) << "#!/bin/sh\necho \"$1 $LOUDARA_EVENT $LOUDARA_SILENCE_THRESHOLD_DBFS\" >> " << events << "\n";
    chmod(script.c_str(), 0755);
    Child onair = startOnAir({"--silence-seconds", "2", "--silence-threshold", "-45", "--on-silence", script + " begin",
                              "--on-silence-end", script + " end", "--silence-fallback", fallback,
                              "--connect-input", "player:out_1", "--connect-input", "player:out_2"});
    // Nothing at the input: dead air after 2 s, the fallback song goes out through the chain.
    ASSERT_TRUE(waitStatus(30, [](const json& j) { return j["silence"]["state"] == "silent"; })) << readText(logPath);
    ASSERT_TRUE(waitStatus(10, [](const json& j) {
        return j["silence"]["fallback"]["state"] == "playing" && j["outputPeakDbfs"].is_number() &&
               j["outputPeakDbfs"].get<double>() > -20;
    })) << readText(statusPath);
    EXPECT_EQ(status()["silence"]["fallback"]["song"], fallback);
    EXPECT_EQ(status()["silence"]["alarms"], 1);
    EXPECT_EQ(status()["silence"]["thresholdDbfs"], -45.0);
    ASSERT_TRUE(waitFor(10, [&] { return !readText(events).empty(); }));
    EXPECT_EQ(readText(events), "begin silence -45.0\n");

    // The programme comes: the alarm ends, the fallback gives way.
    Child player({LOUDARA_CLI, "play", song, "--output", "jack", "--jack-name", "player", "--connect-output",
                  "loudara:in_1", "--connect-output", "loudara:in_2"});
    ASSERT_TRUE(waitStatus(30, [](const json& j) {
        return j["silence"]["state"] == "sound" && j["silence"]["fallback"]["state"] == "waiting";
    })) << readText(logPath);
    ASSERT_TRUE(waitFor(10, [&] { return count(readText(events), "\n") == 2; })) << readText(events);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(readText(events), "begin silence -45.0\nend silence-end -45.0\n");
    const json j = status();
    EXPECT_EQ(j["silence"]["alarms"], 1);
    EXPECT_GT(j["silence"]["totalSeconds"].get<double>(), 2.0);
    EXPECT_GT(j["outputPeakDbfs"].get<double>(), -20);
    const std::string log = readText(logPath);
    EXPECT_EQ(count(log, "dead air: the output has stayed below -45.0 dBFS for 2 s"), 1u) << log;
    EXPECT_EQ(count(log, "sound is back after "), 1u) << log;
    // The status lines said so while it lasted.
    EXPECT_NE(log.find("SILENCE for 0:00:0"), std::string::npos) << log;
    EXPECT_NE(log.find("  fallback playing"), std::string::npos) << log;
    onair.signal(SIGTERM);
    EXPECT_EQ(onair.wait(15), 130);
}

TEST_F(OnAirAlarm, ThePasswordIsNeverOnACommandLineNorPassedOnAndAStreamThatNeverConnectedFails) {
    IcecastServer icecast(folder / "icecast", test::freeLoopbackPort());
    if (!icecast.installed()) GTEST_SKIP() << "SKIP: " << icecast.why();
    ASSERT_TRUE(icecast.running()) << icecast.why();
    const std::string address = "http://127.0.0.1:" + std::to_string(icecast.port()) + "/loudara.mp3";
    const std::string passwordFile = (folder / "password").string();
    std::ofstream(passwordFile) << "loudara-test\n";
    chmod(passwordFile.c_str(), 0644);

    // A password file others may read is refused, and so is a password in the address.
    const std::string refusal = (folder / "refusal.txt").string();
    Child readable({LOUDARA_CLI, "onair", "--device", "jack", "--output", "none", "--icecast", address,
                    "--icecast-password-file", passwordFile}, "/dev/null", refusal);
    EXPECT_EQ(readable.wait(30), 1);
    EXPECT_NE(readText(refusal).find("(mode 0644); make it its owner's alone: chmod 600 " + passwordFile),
              std::string::npos) << readText(refusal);
    Child inAddress({LOUDARA_CLI, "onair", "--device", "jack", "--output", "none", "--icecast",
                     "icecast://source:loudara-test@127.0.0.1:" + std::to_string(icecast.port()) + "/loudara.mp3"},
                    "/dev/null", refusal);
    EXPECT_EQ(inAddress.wait(30), 2);
    EXPECT_NE(readText(refusal).find("give it with --icecast-password-file FILE"), std::string::npos) << readText(refusal);
    chmod(passwordFile.c_str(), 0600);

    // From the file, with the stream's name given as the service's environment file gives it.
    Child onair = startOnAir({"--output", "none", "--icecast", address, "--icecast-password-file", passwordFile,
                              "--options", "--stream-name 'Loudara test FM' --bitrate 96"});
    ASSERT_TRUE(waitStatus(60, [](const json& j) { return j["stream"].is_object() && j["stream"]["state"] == "connected"; }))
        << readText(logPath);
    const std::string processes = (folder / "ps.txt").string();
    ASSERT_EQ(test::runProgram({"ps", "-eo", "pid,args"}, 30, processes), 0);
    EXPECT_NE(readText(processes).find("onair"), std::string::npos);
    EXPECT_EQ(readText(processes).find("loudara-test"), std::string::npos) << readText(processes);
    EXPECT_NE(httpGet(icecast.port(), "/status-json.xsl").find("\"server_name\":\"Loudara test FM\""), std::string::npos)
        << httpGet(icecast.port(), "/status-json.xsl");
    onair.signal(SIGTERM);
    EXPECT_EQ(onair.wait(15), 130);

    // From the environment: taken out of it before anything is started, so the event command
    // (here `env`, run at once by dead air after 1 s) does not see it.
    Child fromEnvironment = startOnAir({"--output", "none", "--icecast", address, "--silence-seconds", "1",
                                        "--on-silence", "env"},
                                       {"env", "LOUDARA_ICECAST_PASSWORD=loudara-test"});
    ASSERT_TRUE(waitFor(60, [&] { return readText(logPath).find("LOUDARA_EVENT=silence") != std::string::npos; }))
        << readText(logPath);
    ASSERT_TRUE(waitStatus(60, [](const json& j) { return j["stream"]["state"] == "connected"; })) << readText(logPath);
    EXPECT_EQ(readText(logPath).find("loudara-test"), std::string::npos) << readText(logPath);
    fromEnvironment.signal(SIGTERM);
    EXPECT_EQ(fromEnvironment.wait(15), 130);

    // A server that is not there: the run ends after its time with status 1 and says why.
    const std::string nowhere = "icecast://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/loudara.mp3";
    Child failed = startOnAir({"--output", "none", "--icecast", nowhere, "--seconds", "3"},
                              {"env", "LOUDARA_ICECAST_PASSWORD=loudara-test"});
    EXPECT_EQ(failed.wait(60), 1);
    EXPECT_NE(readText(logPath).find("never connected"), std::string::npos) << readText(logPath);
}

}  // namespace
}  // namespace loudara
