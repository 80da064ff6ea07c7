#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParseCase {
    std::vector<const char*> args;  // after the program name
    bool ok;
    bool demo;
    std::vector<std::string> sources;
    bool listDevices;
    bool version;
    bool help;
};

int Parse(const std::vector<const char*>& args, CommandLine& line, std::string& error) {
    std::vector<const char*> argv = {"velmora"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

TEST(CommandLine, ParsesEveryOptionAndRejectsTheRest) {
    const ParseCase cases[] = {
        {{}, true, false, {}, false, false, false},
        {{"--demo"}, true, true, {}, false, false, false},
        {{"--source", "/dev/video2", "--demo", "--source", "clip.mp4"},
         true,
         true,
         {"/dev/video2", "clip.mp4"},
         false,
         false,
         false},
        {{"--source=rtsp://host/s"}, true, false, {"rtsp://host/s"}, false, false, false},
        // A spec that looks like an option is still the argument of --source.
        {{"--source", "--demo"}, true, false, {"--demo"}, false, false, false},
        {{"--list-devices", "--version", "--help"}, true, false, {}, true, true, true},
        {{"--source"}, false, false, {}, false, false, false},
        {{"--source="}, false, false, {}, false, false, false},
        {{"--demo", "--bogus"}, false, false, {}, false, false, false},
        {{"-h"}, false, false, {}, false, false, false},
        {{"-platform", "offscreen"}, false, false, {}, false, false, false},
        {{"clip.mp4"}, false, false, {}, false, false, false},
        {{"--"}, false, false, {}, false, false, false},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        CommandLine line;
        line.demo = true;  // must be overwritten on success, kept on failure
        std::string error;
        const int result = Parse(c.args, line, error);
        if (!c.ok) {
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            EXPECT_TRUE(line.demo) << "a failed parse leaves the result alone";
            continue;
        }
        ASSERT_EQ(result, 0) << error;
        EXPECT_EQ(line.demo, c.demo);
        EXPECT_EQ(line.sources, c.sources);
        EXPECT_EQ(line.listDevices, c.listDevices);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.help, c.help);
    }
}

TEST(CommandLine, LoopIsAFlagOfItsOwn) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({"--source", "clip.mp4", "--loop"}, line, error), 0) << error;
    EXPECT_TRUE(line.loop);
    EXPECT_EQ(line.sources, std::vector<std::string>{"clip.mp4"});
    ASSERT_EQ(Parse({"--source", "clip.mp4"}, line, error), 0) << error;
    EXPECT_FALSE(line.loop);
    EXPECT_EQ(Parse({"--loop=1"}, line, error), -1);
}

TEST(CommandLine, ErrorNamesTheOffendingArgument) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse({"--demo", "--frobnicate"}, line, error), -1);
    EXPECT_NE(error.find("--frobnicate"), std::string::npos) << error;
}

TEST(CommandLine, UsageNamesEveryOptionAndTheProgram) {
    const std::string usage = CommandLineUsage("velmora-x");
    EXPECT_EQ(usage.rfind("Usage: velmora-x ", 0), 0u) << usage;
    for (const char* option :
         {"--demo", "--source SPEC", "--loop", "--list-devices", "--version", "--help"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
