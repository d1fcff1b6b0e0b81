// One request, any action, carried out by execute over the tests' scripted
// reader, the reader being the simulator's model of it, and a journal: one in
// memory, or the file journal in a folder of its own, whose system calls fail
// where the bytes say (which call, and with which errno). The bytes choose the
// request, the reader's and the journal's state at the start, and for each
// exchange what becomes of it: answered, answered late, its command or its
// answer lost, refused, its sending failed, a stop signal while it is awaited,
// a tag swapped in before it, or an answer the reader never gave. The mode
// owed is the noted one where the reader starts in the write mode, else the
// mode it is in. After the run the write promise is checked against the
// model's true state and the journal's:
//   - the run ends with a line of the catalogue;
//   - nothing but the catalogue's commands went out, a WriteEpc only for a write;
//   - a WriteEpc handed to the reader means uncertain;
// and, where every answer was one the reader gave:
//   - ok, where no journal call failed: the reader's mode is the one owed, no
//     note of it is left, and a write's EPC was written;
//   - the mode owed is the one the reader is in, or, in the write mode, the one
//     the note left for the next run asks for; else the line is
//     restore_failed of a run whose journal failed;
//   - a mode this run changed is back, or the line is restore_failed.

#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "check.h"
#include "common/action.h"
#include "common/byte_vector.h"
#include "common/command_codes.h"
#include "common/error_code.h"
#include "common/hex_text.h"
#include "executor/execute.h"
#include "journal/failing_syscalls.h"
#include "journal/file_journal.h"
#include "reader_model.h"
#include "support/memory_journal.h"
#include "support/reader_fixtures.h"
#include "support/scripted_reader.h"
#include "transport/frame_codec.h"
#include "transport/interruption.h"

namespace {

using kx20::ByteVector;
using kx20::Command;
using kx20::ErrorCode;
using kx20::testsupport::Answer;

// The input, read from the front; zeros once it is used up, so that every
// exchange from there on is simply answered.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return used_ < size_ ? data_[used_++] : 0; }
  ByteVector take(std::size_t count) {
    ByteVector bytes;
    for (std::size_t i = 0; i < count; ++i) {
      bytes.push_back(next());
    }
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

const ByteVector kOldEpc{0x30, 0x00, 0xAB, 0xCD};
const std::string kOtherDevice = "0A0B0C0D0E0F101112";
constexpr std::uint8_t kModeParameter = kx20::number(kx20::ConfigParameter::Mode);
constexpr std::uint8_t kPowerParameter = kx20::number(kx20::ConfigParameter::Power);

std::string hexOf(const ByteVector& bytes) { return kx20::hexText(bytes.data(), bytes.size()); }

// What one exchange's byte makes of it.
struct ExchangeFate {
  enum class Kind { Answered, CommandLost, AnswerLost, AnsweredLate, SendFailed } kind;
  bool drainFirst;  // the answers already come are taken in, and dropped, before it is sent
  bool refused;     // the reader refuses it, carrying nothing out
  bool forged;      // the answer is one the reader never gave
  bool stop;        // a stop signal comes while its answer is awaited
  bool swapTag;     // another tag, or none, is in the field when it arrives
};

ExchangeFate fateOf(std::uint8_t byte) {
  static constexpr ExchangeFate::Kind kKinds[] = {ExchangeFate::Kind::Answered,     ExchangeFate::Kind::Answered,
                                                  ExchangeFate::Kind::Answered,     ExchangeFate::Kind::Answered,
                                                  ExchangeFate::Kind::CommandLost,  ExchangeFate::Kind::AnswerLost,
                                                  ExchangeFate::Kind::AnsweredLate, ExchangeFate::Kind::SendFailed};
  return {kKinds[byte & 7],   (byte & 0x08) != 0, (byte & 0x10) != 0,
          (byte & 0x20) != 0, (byte & 0x40) != 0, (byte & 0x80) != 0};
}

// The reader's side: the model carries out what reaches it, its answers come
// in order, and the transport takes the first one of the command awaited.
class Reader {
 public:
  Reader(kx20::sim::ReaderModel& model, Bytes& bytes, const kx20::macos::Request& request)
      : model_(model), bytes_(bytes), request_(request) {}

  Answer exchange(std::uint8_t command, const ByteVector& payload) {
    checkCatalogue(command, payload);
    const ExchangeFate fate = fateOf(bytes_.next());
    if (fate.swapTag) {
      swapTag();
    }
    if (command == kx20::code(Command::WriteEpc)) {
      writeEpcSent = true;
    }
    if (fate.drainFirst) {
      coming_.clear();
    }
    if (fate.kind == ExchangeFate::Kind::SendFailed) {
      return withStop(kx20::testsupport::raise(ErrorCode::HidSendFailed), fate);
    }
    if (fate.kind != ExchangeFate::Kind::CommandLost) {
      const ByteVector answer = fate.refused ? kx20::buildReplyFrame(command, 0) : carryOut(command, payload);
      if (fate.kind != ExchangeFate::Kind::AnswerLost) {
        coming_.push_back(answer);
      }
    }
    if (fate.kind != ExchangeFate::Kind::Answered) {
      return withStop(kx20::testsupport::timeout(), fate);
    }
    std::optional<ByteVector> answer = firstAnswerTo(command);
    if (fate.forged) {
      forged = true;
      const std::uint8_t status = bytes_.next();
      answer = kx20::buildReplyFrame(command, status, bytes_.take(bytes_.next() % 72));
    }
    return withStop(answer ? kx20::testsupport::frame(*answer) : kx20::testsupport::timeout(), fate);
  }

  bool writeEpcSent = false;
  bool epcWritten = false;  // a WriteEpc of the request's EPC was carried out
  bool modeChanged = false;
  bool forged = false;

 private:
  static Answer withStop(Answer answer, const ExchangeFate& fate) {
    return fate.stop ? kx20::testsupport::stopDuring(std::move(answer)) : answer;
  }

  // Only the catalogue's commands, each of its form, and a WriteEpc only of the request's EPC.
  void checkCatalogue(std::uint8_t command, const ByteVector& payload) const {
    switch (static_cast<Command>(command)) {
      case Command::Identify:
      case Command::FastRead:
        check(payload.empty(), "Identify and FastRead carry nothing");
        return;
      case Command::ReadConfig:
        check(payload.size() == 1 && (payload[0] == kModeParameter || payload[0] == kPowerParameter),
              "ReadConfig reads the mode or the power");
        return;
      case Command::WriteConfig:
        check(payload.size() == 2 && ((payload[0] == kModeParameter && payload[1] <= 2) ||
                                      (payload[0] == kPowerParameter && payload[1] <= 30)),
              "WriteConfig sets a mode up to 2 or a power up to 30");
        return;
      case Command::WriteEpc:
        check(request_.action == kx20::actionName(kx20::Action::Write) &&
                  payload == kx20::macos::writePayload(request_.epc),
              "a WriteEpc is a write's, of its EPC");
        return;
    }
    check(false, "only the catalogue's commands are sent");
  }

  ByteVector carryOut(std::uint8_t command, const ByteVector& payload) {
    const kx20::sim::ReaderState before = model_.state();
    const kx20::sim::Reaction reaction = model_.answer({command, payload, kx20::buildFrame(command, payload)});
    ByteVector frame;
    for (const ByteVector& report : reaction.inputReports) {
      const auto carried = kx20::carriedBytes(report);
      frame.insert(frame.end(), carried->begin(), carried->end());
    }
    const bool carriedOut = frame.size() > 6 && frame[6] == 1;
    epcWritten = epcWritten || (command == kx20::code(Command::WriteEpc) && carriedOut);
    modeChanged = modeChanged || model_.state().mode != before.mode;
    return frame;
  }

  // Answers to other commands that come first are taken in and dropped.
  std::optional<ByteVector> firstAnswerTo(std::uint8_t command) {
    while (!coming_.empty()) {
      ByteVector answer = std::move(coming_.front());
      coming_.pop_front();
      if (answer.size() > 5 && answer[5] == command) {
        return answer;
      }
    }
    return std::nullopt;
  }

  void swapTag() {
    const std::uint8_t which = bytes_.next() % 4;
    if (which == 0) {
      model_.runConsoleCommand("notag");
      return;
    }
    const std::string epc = which == 1 ? request_.expected : which == 2 ? request_.epc : hexOf(bytes_.take(2));
    model_.runConsoleCommand("tag " + (kx20::isUpperHexText(epc) && !epc.empty() ? epc : hexOf(kOldEpc)));
  }

  kx20::sim::ReaderModel& model_;
  Bytes& bytes_;
  const kx20::macos::Request& request_;
  std::deque<ByteVector> coming_;
};

kx20::macos::Request requestOf(Bytes& bytes) {
  const std::uint8_t action = bytes.next() % (kx20::kActionCount + 1);
  const std::uint8_t variant = bytes.next();
  kx20::macos::Request request;
  request.action = action < kx20::kActionCount ? kx20::actionName(static_cast<kx20::Action>(action)) : "erase";
  request.device = (variant & 1) != 0 ? kOtherDevice : kx20::testsupport::kIdentity;
  request.expected = (variant & 2) != 0 ? "1111" : hexOf(kOldEpc);
  const ByteVector epc = bytes.take(2 * (1 + bytes.next() % 6));
  request.epc = (variant & 4) != 0 ? "12G4" : hexOf(epc);
  static const char* const kPowers[] = {"0", "17", "30", "31", "", "x"};
  request.power = kPowers[(variant >> 3) % 6];
  return request;
}

kx20::sim::ReaderState readerStateOf(Bytes& bytes) {
  const std::uint8_t flags = bytes.next();
  kx20::sim::ReaderState state;
  std::copy(kx20::testsupport::kIdentityBytes.begin(), kx20::testsupport::kIdentityBytes.end(), state.identity.begin());
  state.mode = flags % 4;  // 3: a reader that reports a mode the tool never sets
  if ((flags & 0x04) == 0) {
    state.epc = kOldEpc;
  }
  state.power = bytes.next() % 31;
  return state;
}

// What the journal holds at the start: no note, or one of this reader
// (written where it is, or where it was before it was moved, of either
// cause), of another reader, or of the earlier release.
enum class Noted { Nothing, Here, AnotherReader, Elsewhere, HereUnconfirmed, EarlierRelease };

struct JournalStart {
  Noted noted = Noted::Nothing;
  std::uint8_t mode = 0;
  bool onDisk = false;          // the file journal, else the one in memory
  std::size_t failingCall = 0;  // 0: none; else the number of the call that fails, plus one
  int error = 0;                // its errno; 0: the one its kind fails with
};

// The kind byte: its low bits the note, its top bit the file journal, bits
// 4 to 6 the errno; the mode byte: its low bits the mode, the rest which call fails.
JournalStart journalStartOf(Bytes& bytes) {
  static constexpr int kErrors[] = {0, EACCES, EIO, ENOSPC, EROFS, EMFILE, ENOENT, EEXIST};
  const std::uint8_t kind = bytes.next();
  const std::uint8_t mode = bytes.next();
  return {static_cast<Noted>((kind & 0x0F) % 6), static_cast<std::uint8_t>((mode & 3) % 3), (kind & 0x80) != 0,
          static_cast<std::size_t>(mode >> 2), kErrors[(kind >> 4) & 7]};
}

void fillMemoryJournal(const JournalStart& start, kx20::testsupport::MemoryJournal& journal) {
  switch (start.noted) {
    case Noted::Nothing:
      return;
    case Noted::AnotherReader:
      journal.records[kOtherDevice] = start.mode;
      return;
    case Noted::Elsewhere:
      journal.notedElsewhere = true;
      break;
    case Noted::HereUnconfirmed:
      journal.unconfirmed.insert(kx20::testsupport::kIdentity);
      break;
    case Noted::Here:
    case Noted::EarlierRelease:
      break;
  }
  journal.records[kx20::testsupport::kIdentity] = start.mode;
}

const kx20::ReaderWhereabouts kReaderHere{"location-0x01100000", std::nullopt};
const kx20::ReaderWhereabouts kWhereItWas{"location-0x01200000", std::nullopt};

// The file journal's folder, made once and emptied for each input; removed at exit.
class TemporaryFolder {
 public:
  TemporaryFolder() : path_((std::filesystem::temp_directory_path() / "kx20-execute-fuzz.XXXXXX").string()) {
    check(::mkdtemp(path_.data()) != nullptr, "a folder for the journal");
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& journalFolder() {
  static const TemporaryFolder folder;
  return folder.path();
}

void emptyJournalFolder() {
  for (const auto& entry : std::filesystem::directory_iterator(journalFolder())) {
    std::filesystem::remove_all(entry.path());
  }
}

// A note as a killed run of this release (or the earlier release) left it.
void writeNote(const JournalStart& start) {
  using kx20::journal::noteText;
  const auto noteOf = [&start](const std::string& device, const kx20::ReaderWhereabouts& where,
                               kx20::macos::NoteCause cause) {
    const kx20::journal::NoteName name{device, where.place, where.serialNumber, false};
    std::ofstream(journalFolder() + "/" + *kx20::journal::FileJournal::recordName(device, where))
        << noteText(name, {{start.mode, cause}, where.serialNumber, "2@fuzz:1"});
  };
  const std::string device = kx20::testsupport::kIdentity;
  switch (start.noted) {
    case Noted::Nothing:
      return;
    case Noted::Here:
      return noteOf(device, kReaderHere, kx20::macos::NoteCause::InterruptedWrite);
    case Noted::AnotherReader:
      return noteOf(kOtherDevice, kReaderHere, kx20::macos::NoteCause::InterruptedWrite);
    case Noted::Elsewhere:
      return noteOf(device, kWhereItWas, kx20::macos::NoteCause::InterruptedWrite);
    case Noted::HereUnconfirmed:
      return noteOf(device, kReaderHere, kx20::macos::NoteCause::UnconfirmedRestore);
    case Noted::EarlierRelease:
      std::ofstream(journalFolder() + "/" + device + ".journal")
          << "kx20 write journal 1\ndevice=" << device << "\nmode=" << static_cast<int>(start.mode) << "\n";
      return;
  }
}

void openFileJournal(std::optional<kx20::journal::FileJournal>& journal,
                     std::shared_ptr<kx20::journal::JournalSyscalls> syscalls) {
  journal.emplace(
      kReaderHere, kx20::journal::JournalFolder{journalFolder(), false}, std::nullopt,
      kx20::journal::NoteSurroundings{[] { return std::vector<kx20::ReaderWhereabouts>{kReaderHere}; },
                                      [] { return std::optional<std::string>("1@fuzz:1"); },
                                      [](const std::string& /*stamp*/, const std::string& /*path*/) { return true; }},
      std::move(syscalls));
}

// The mode the latest note owed to this reader asks for, as a run whose calls
// do not fail would find it.
std::optional<std::uint8_t> notedOnDisk() {
  std::optional<kx20::journal::FileJournal> journal;
  openFileJournal(journal, kx20::journal::makeSystemJournalSyscalls());
  const auto note = journal->owed(kx20::testsupport::kIdentity);
  return note ? std::optional(note->mode) : std::nullopt;
}

std::optional<std::uint8_t> notedInMemory(const kx20::testsupport::MemoryJournal& journal) {
  const auto found = journal.records.find(kx20::testsupport::kIdentity);
  return found != journal.records.end() ? std::optional(found->second) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const kx20::macos::Request request = requestOf(bytes);
  kx20::sim::ReaderModel model(readerStateOf(bytes), {}, kx20::sim::SimLog());
  const JournalStart start = journalStartOf(bytes);
  kx20::testsupport::MemoryJournal memory;
  std::shared_ptr<kx20::journal::testing::FailingSyscalls> failing;
  std::optional<kx20::journal::FileJournal> onDisk;
  if (start.onDisk) {
    emptyJournalFolder();
    writeNote(start);
    failing = kx20::journal::testing::FailingSyscalls::failingCall(
        start.failingCall == 0 ? SIZE_MAX : start.failingCall - 1, start.error);
    openFileJournal(onDisk, failing);
  } else {
    fillMemoryJournal(start, memory);
  }
  kx20::macos::ModeJournal& journal = onDisk ? static_cast<kx20::macos::ModeJournal&>(*onDisk) : memory;
  const auto noted = [&] { return start.onDisk ? notedOnDisk() : notedInMemory(memory); };
  const bool stopFirst = (bytes.next() & 1) != 0;

  const std::string device = kx20::testsupport::kIdentity;
  const std::uint8_t startMode = model.state().mode;
  const std::optional<std::uint8_t> notedAtStart = noted();
  // What this reader's mode must be once the run is over: the one an earlier
  // write left to be put back, where the reader is still in the write mode.
  const std::uint8_t owed = notedAtStart && startMode == kx20::kWriteMode ? *notedAtStart : startMode;

  Reader reader(model, bytes, request);
  kx20::testsupport::ScriptedReader scripted(
      kx20::testsupport::AnsweredBy{},
      [&reader](std::uint8_t command, const ByteVector& payload) { return reader.exchange(command, payload); });
  if (stopFirst) {
    scripted.requestStop();
  }
  bool uncertain = false;
  std::optional<ErrorCode> failed;
  kx20::macos::Result result;
  try {
    result = kx20::macos::execute(scripted, request, uncertain, journal);
  } catch (const kx20::Interrupted&) {
    failed = ErrorCode::Interrupted;
  } catch (const std::exception& error) {
    failed = kx20::errorCodeOf(error);
    check(failed.has_value(), "every failure is one of the catalogue's");
  }
  onDisk.reset();  // the run is over

  check(!reader.writeEpcSent || uncertain, "a WriteEpc handed to the reader makes the write uncertain");
  if (reader.forged) {
    return 0;  // a reader that makes up answers can make any line look right
  }
  const bool journalFailed = failing && !failing->failed.empty();
  const std::uint8_t endMode = model.state().mode;
  const std::optional<std::uint8_t> left = noted();
  if (!failed && !journalFailed) {
    check(result.device == device, "ok names the reader");
    check(endMode == owed, "ok: the reader is in the mode it was owed");
    check(!left, "ok: no note is left");
    if (request.action == kx20::actionName(kx20::Action::Write)) {
      check(reader.epcWritten && result.epc == request.epc, "ok: the write's EPC was written and read back");
    }
  }
  const std::uint8_t next = left && endMode == kx20::kWriteMode ? *left : endMode;
  check(next == owed || (journalFailed && failed == ErrorCode::RestoreFailed),
        "the mode owed is the reader's, or the note left for the next run asks for it");
  if (reader.modeChanged && endMode != owed) {
    check(failed == ErrorCode::RestoreFailed, "a mode this run changed is back, or the line is restore_failed");
  }
  return 0;
}
