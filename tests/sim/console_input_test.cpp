#include "console_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kx20::sim {
namespace {

// Runs what was written to the console through it; returns the lines the
// runner got, and what the console answered on standard output in `answers`.
std::vector<std::string> consoleRun(const std::string& written, std::string& answers) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<std::string> run;
  ConsoleInput console(fds[0], STDOUT_FILENO, [&run](std::string_view line) {
    run.emplace_back(line);
    return ConsoleReply{"ok", false};
  });
  ::testing::internal::CaptureStdout();
  for (std::size_t at = 0; at < written.size(); at += 1000) {  // in pieces, as a pipe may deliver it
    const std::string piece = written.substr(at, 1000);
    EXPECT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    console.readAndRun();
  }
  ::close(fds[1]);
  while (console.pollFd() >= 0) {
    console.readAndRun();
  }
  answers = ::testing::internal::GetCapturedStdout();
  ::close(fds[0]);
  return run;
}

TEST(ConsoleInput, IgnoresBlankLinesSilently) {
  std::string answers;
  EXPECT_EQ(consoleRun("\n   \n\t\r\nstate\n", answers), (std::vector<std::string>{"state"}));
  EXPECT_EQ(answers, "ok\n");
}

TEST(ConsoleInput, RefusesALineLongerThanItsBoundWithoutRunningOrEchoingIt) {
  std::string answers;
  const std::string longest(ConsoleInput::kMaxLine, 'x');
  const auto run = consoleRun(std::string(ConsoleInput::kMaxLine + 1, 'y') + "\n" + longest + "\nstate\n" +
                                  std::string(3 * ConsoleInput::kMaxLine, 'z'),
                              answers);
  EXPECT_EQ(run, (std::vector<std::string>{longest, "state"}));
  EXPECT_EQ(answers, "error: line longer than 4096 bytes\nok\nok\nerror: line longer than 4096 bytes\n");
}

TEST(ConsoleInput, RunsALastLineWithoutNewlineAtTheEnd) {
  std::string answers;
  EXPECT_EQ(consoleRun("notag\nquit", answers), (std::vector<std::string>{"notag", "quit"}));
}

// A host that never reads the answers: they wait up to a bound, then no more
// commands are read until they go; nothing blocks meanwhile.
TEST(ConsoleInput, AnswersNobodyReadsStopTheCommandsNotTheSimulator) {
  int commands[2];
  int answers[2];
  ASSERT_EQ(::pipe(commands), 0);
  ASSERT_EQ(::pipe(answers), 0);
  int run = 0;
  ConsoleInput console(commands[0], answers[1], [&run](std::string_view) {
    ++run;
    return ConsoleReply{"ok mode=0 power=20 tag=300833B2DDD9014000000001", false};
  });
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      text += "state\n";
    }
    return text;
  }();
  while (console.pollFd() >= 0) {
    ASSERT_EQ(::write(commands[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    console.readAndRun();  // returns at once though the answers' pipe is full
  }
  EXPECT_LE(console.unsent(), ConsoleInput::kMaxUnsent + ConsoleInput::kMaxLine);
  EXPECT_EQ(console.outputPollFd(), answers[1]);
  const int before = run;
  // The host reads its answers again: the commands go on.
  std::string drained(1 << 20, '\0');
  while (::read(answers[0], drained.data(), drained.size()) == static_cast<ssize_t>(drained.size())) {
  }
  console.flush();
  EXPECT_GE(console.pollFd(), 0);
  ASSERT_EQ(::write(commands[1], "state\n", 6), 6);
  console.readAndRun();
  EXPECT_GT(run, before);
  for (const int fd : {commands[0], commands[1], answers[0], answers[1]}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace kx20::sim
