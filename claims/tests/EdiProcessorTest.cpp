// The EDI exchange over a real data file and a real EDI folder tree: the factory and
// its transport choice, runs over a scripted transport on the real worker (records
// saved on the main thread), sent-file serials, passes over the Inbox with recording
// handlers (order, reports, a bad file kept while the rest go on, names never
// replaced, processed marks), and the reader's bad input.

#include "claims/tests/EdiRunFixture.h"

#include "claims/EdifactParser.h"
#include "claims/DpdUtils.h"
#include "claims/EdiEmailTransport.h"
#include "model/claims/DpdResponse.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QCryptographicHash>

using namespace edirun;

namespace {

// Gives these tests a suite name of their own. The folder tree, the scripted transport with its
// call list, the factory and the data server come from the shared fixture.
class EdiProcessorTest : public EdiRunTest {};

// The factory with the configured transport given, so that values no stored
// preferences can hold are tried too.
class ConfiguredFactory : public TEdiProcessorFactory {
public:
  // A plain int, so that a number such as 7 can be cast to the enumeration. It is read at each
  // call, so a change takes effect at the next transport made.
  int transport = 0;

protected:
  TEdiTransport ConfiguredTransport() override { return TEdiTransport(transport); }
};

// Latin-1 gives one character for each byte, so no content can fail to decode. A missing file and
// an empty one both read as "", so a test that must tell them apart lists the folder as well.
QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

}  // namespace

// ---------------------------------------------------------------------------------
// The factory

TEST_F(EdiProcessorTest, WithoutAFactoryEveryUserIsRefused) {
  SetEdiProcessorFactory(nullptr);
  EXPECT_EQ(testsupport::messageOf([] { EdiProcessorFactory(); }), "EEdiProcessorError: No EdiProcessorFactory registered.");
  // Making a processor needs no factory. The look-up happens in Run and ProcessInbox, and the
  // error reaches the caller directly, not through the log.
  const auto processor = TEdiProcessor::Create(root);
  EXPECT_EQ(testsupport::messageOf([&] { processor->Run(3); }), "EEdiProcessorError: No EdiProcessorFactory registered.");
  EXPECT_EQ(testsupport::messageOf([&] { processor->ProcessInbox({}); }), "EEdiProcessorError: No EdiProcessorFactory registered.");
}

TEST_F(EdiProcessorTest, TheTransportFollowsTheTestSwitchAndThePreferences) {
  struct Case {
    const char* switchValue;  // "", "0", "1" or "text"
    int transport;
    QString made;  // "made <kind> <mask>" or the error
  };
  // A whole number other than 0 turns the switch on and gives transport kind 0 whatever is
  // configured, so the errors for 0 and 7 are not reached. The mask still follows the
  // configuration: *.json for 2, *.snd for the others. With the switch absent, 0 or stored as
  // text, the configured transport decides.
  const Case cases[] = {
      {"", 0, "Global Crossing no longer supported."},
      {"", 1, "made 1 "},
      {"", 2, "made 2 "},
      {"", 7, "Unknown EDI transport type 7"},
      {"0", 1, "made 1 "},
      {"0", 2, "made 2 "},
      {"1", 0, "made 0 *.snd"},
      {"1", 1, "made 0 *.snd"},
      {"1", 2, "made 0 *.json"},
      {"1", 7, "made 0 *.snd"},
      {"text", 1, "made 1 "},
      {"text", 0, "Global Crossing no longer supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.switchValue)).arg(c.transport).toStdString());
    TRegistry settings;
    settings.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Arvale\\Debugging"), true));
    // The value outlives the pass through the loop, so each case must write or delete it, or it
    // would run under the switch of the case before. The text "1" tries a value of the wrong type
    // under the same name.
    if (QLatin1String(c.switchValue) == QLatin1String("text"))
      settings.WriteString(QStringLiteral("EdiTestMode"), QStringLiteral("1"));
    else if (*c.switchValue)
      settings.WriteInteger(QStringLiteral("EdiTestMode"), QString::fromLatin1(c.switchValue).toInt());
    else
      settings.DeleteValue(QStringLiteral("EdiTestMode"));
    ConfiguredFactory configured;
    configured.transport = c.transport;
    QString made;
    try {
      configured.CreateTransport({});
      // The mask is empty for an ordinary transport, so these results end in a space, as in "made
      // 1 ".
      made = calls->all().constLast() + u' ' + calls->mask;
    } catch (const EArvaleError& error) {
      made = error.message();
    }
    EXPECT_EQ(made, c.made);
    // The sent files follow the configured transport whatever the switch.
    const auto sentFiles = configured.CreateSentFileProcessor();
    // This call must not raise for 0 and 7 either, although CreateTransport refuses both when the
    // switch is off.
    EXPECT_EQ(dynamic_cast<TeDentalSentFileProcessor*>(sentFiles.get()) != nullptr, c.transport == 2);
  }
}

TEST_F(EdiProcessorTest, TheN3TransportIsTheRegisteredEmailTransportOrNotAvailable) {
  RegisterEdiEmailTransport();
  EXPECT_TRUE(std::dynamic_pointer_cast<TEdiEmailTransport>(factory->CreateTransport({})));
  // Registering again for the same kind replaces what was there. An empty maker therefore
  // withdraws the transport, and the factory answers with an error, not a null pointer.
  RegisterEdiTransport(TEdiTransportKind::Email, {});
  EXPECT_EQ(testsupport::messageOf([&] { factory->CreateTransport({}); }),
            "EArvaleError: TEdiEmailTransport is not available in this version of Arvale.");
}

TEST_F(EdiProcessorTest, HandlersAreFoundByTrimmedTypeWithoutRegardToCase) {
  auto builder = factory->CreateReportBuilder(nullptr);
  EXPECT_NE(factory->CreateHandler(QStringLiteral(" brdcst "), builder), nullptr);
  // A type nobody registered gives null, which lets a reader pass over the message. That differs
  // from a registered maker that returns nothing, which is an error, as AAA shows below.
  EXPECT_EQ(factory->CreateHandler(QStringLiteral("RESPCE"), builder), nullptr);
  // Registered after the first look-up, still found.
  factory->RegisterHandler(QStringLiteral(" respce"), recordingHandler(QStringLiteral("RESPCE")));
  // The maker returns null, and the error then names the class given in the registration. The
  // clean-up is left empty, so AAA adds nothing to the list of clean-ups below.
  factory->RegisterHandler(QStringLiteral("AAA"), {QStringLiteral("TNotAHandler"), [](const auto&) { return nullptr; }, {}});
  EXPECT_NE(factory->CreateHandler(QStringLiteral("RESPCE"), builder), nullptr);
  EXPECT_NE(factory->CreateHandler(QStringLiteral("CONTRL"), builder), nullptr);
  EXPECT_EQ(testsupport::messageOf([&] { factory->CreateHandler(QStringLiteral("aaa"), builder); }),
            "EEdiProcessorError: TNotAHandler does not support IEdiMessageHandler");
  // The clean-ups run in list order, and again when the factory goes.
  handlerRecord().cleanups.clear();
  factory->ClearHandlers();
  // The order is that of the types, not of registration: RESPCE was added last and runs third.
  EXPECT_EQ(handlerRecord().cleanups, QStringList({"BRDCST", "CONTRL", "RESPCE", "SCHEDL"}));
  // Both the registered factory and this test's own pointer are let go, so that the factory is
  // destroyed. ClearHandlers left the registrations in place, so the four clean-ups run again: 4 +
  // 4 = 8.
  SetEdiProcessorFactory(nullptr);
  factory.reset();
  EXPECT_EQ(handlerRecord().cleanups.size(), 8);
}

// ---------------------------------------------------------------------------------
// The folder tree

TEST_F(EdiProcessorTest, TheTreeIsMadeAndAFolderOfAnyCaseIsAdopted) {
  // The lower-case folder must be there before the processor is made, since Create is what looks
  // for it and makes the rest.
  QDir().mkpath(path("Edi/inbox"));
  const auto processor = TEdiProcessor::Create(QString());
  EXPECT_EQ(processor->Root(), path("Edi") + u'/');
  // The folder's own spelling is kept. On a system that tells case apart, a second folder named
  // Inbox would split the files between two places. Paths end in a slash, so a file name can be
  // added directly.
  EXPECT_EQ(processor->Inbox(), path("Edi/inbox/"));
  for (const QString& folder :
       {processor->Outbox(), processor->Received(), processor->Sent(), processor->Reports()})
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  EXPECT_EQ(processor->Sent(), path("Edi/Sent/"));
}

// ---------------------------------------------------------------------------------
// Runs

TEST_F(EdiProcessorTest, TheFlagsChooseTheCalls) {
  struct Case {
    int flags;
    QStringList calls;
  };
  // The flags are bits: 1 sends, 2 receives, and 3 does both on one connection, sending first.
  const Case cases[] = {
      {0, {}},
      {1, {"made 1", "Connect", "SendFiles", "Disconnect"}},
      {2, {"made 1", "Connect", "ReceiveFiles *.R*", "Disconnect"}},
      {3, {"made 1", "Connect", "SendFiles", "ReceiveFiles *.R*", "Disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    calls->calls.clear();
    const auto processor = TEdiProcessor::Create(root);
    // Without a flag no transport is made, so Run is called directly and no end of a run is waited
    // for.
    if (c.flags == 0)
      processor->Run(0);
    else
      runAndWait(processor, c.flags);
    EXPECT_EQ(calls->all(), c.calls);
  }
}

TEST_F(EdiProcessorTest, AnErrorOfAnyCallIsOneLogLineAndDisconnectStillRuns) {
  // Two files are needed to see where sending stopped: an error after the first must leave the
  // second unsent.
  writeFile(root + "Outbox/A0DPD001.snd", claimFile(1));
  writeFile(root + "Outbox/A0DPD002.snd", claimFile(2));
  struct Case {
    QString raiseIn;
    QStringList calls;
  };
  // A failed Connect is not followed by Disconnect, as there is no connection to close. An error
  // in SendFiles skips ReceiveFiles but still disconnects, and one in Disconnect itself is logged
  // like the others.
  const Case cases[] = {
      {"Connect", {"made 1", "Connect"}},
      {"SendFiles", {"made 1", "Connect", "SendFiles", "sent A0DPD001.snd", "Disconnect"}},
      {"ReceiveFiles",
       {"made 1", "Connect", "SendFiles", "sent A0DPD001.snd", "sent A0DPD002.snd", "ReceiveFiles *.R*", "Disconnect"}},
      {"Disconnect",
       {"made 1", "Connect", "SendFiles", "sent A0DPD001.snd", "sent A0DPD002.snd", "ReceiveFiles *.R*", "Disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raiseIn.toStdString());
    calls->calls.clear();
    script.raiseIn = c.raiseIn;
    // The error in SendFiles comes after one file has gone, so that case lists A0DPD001.snd and
    // not A0DPD002.snd.
    script.raiseAfterFiles = 1;
    const auto processor = TEdiProcessor::Create(root);
    QStringList lines;
    processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
    runAndWait(processor, 3);
    EXPECT_EQ(calls->all(), c.calls);
    // The whole filtered list is compared, so a second error line from the same run would fail the
    // test too.
    EXPECT_EQ(lines.filter(QStringLiteral("*** ERROR! ")), QStringList{"*** ERROR! " + c.raiseIn + " failed"});
    // Put a file sent back, for the next case.
    for (const QString& name : files(root + "Sent")) QFile::rename(root + "Sent/" + name, root + "Outbox/" + name);
  }
}

TEST_F(EdiProcessorTest, AFailedConnectionEndsTheRunWithOneLineOnTheMainThread) {
  // Here Connect refuses and does not raise. The log line must read the same way as for a raised
  // error, with the processor's own wording.
  script.connects = false;
  writeFile(root + "Outbox/A0DPD001.snd", claimFile(1));
  const auto processor = TEdiProcessor::Create(root);
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  runAndWait(processor, 3);
  EXPECT_EQ(lines, QStringList{"*** ERROR! Unable to connect"});
  EXPECT_EQ(calls->all(), QStringList({"made 1", "Connect"}));
  EXPECT_TRUE(finishedOnMainThread);
  EXPECT_FALSE(processor->Running());
  // A claim that was not sent must stay in the Outbox, where the next run can pick it up.
  EXPECT_EQ(files(root + "Outbox"), QStringList{"A0DPD001.snd"});
}

TEST_F(EdiProcessorTest, TheRunKeepsTheProcessorUntilItsEndRan) {
  writeFile(root + "Outbox/A0DPD001.snd", claimFile(1));
  // The transport waits on the worker until the gate opens, so the run is certainly still going
  // when the test lets go of its pointer.
  script.gate = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> finished{false};
  std::weak_ptr<TEdiProcessor> watch;
  {
    // The test's single owning pointer ends with this block. The finish handler captures the flag
    // and not the processor; an owning capture would keep the processor alive and hide what is
    // tested.
    const auto processor = TEdiProcessor::Create(root);
    watch = processor;
    processor->SetOnFinished([&finished](IEdiProcessor&) { finished = true; });
    processor->Run(IEdiProcessor::RunSend);
  }
  // The run itself must be holding the processor, since the test has just a weak pointer left.
  EXPECT_FALSE(watch.expired());
  *script.gate = true;
  // The worker hands its saving and its end to the main thread, so the wait has to serve those
  // calls. A plain blocking wait would leave both threads waiting for each other.
  WaitServingCalls([&finished] { return finished.load(); });
  EXPECT_EQ(files(root + "Sent"), QStringList{"A0DPD001.snd"});
  // The flag is set from inside the finish handler, while the run still holds the processor. The
  // release comes a little later, so it is waited for and not checked at once.
  WaitServingCalls([&watch] { return watch.expired(); });
}

TEST_F(EdiProcessorTest, SentFilesMarkTheirTransmissionsAndCoursesSentOnTheMainThread) {
  // Serials 42 and 43 have stored transmissions, each with a course. Serial 44 has a file but no
  // record.
  const int32_t first = storeTransmission(42);
  const int32_t second = storeTransmission(43);
  const int32_t firstCourse = storeCourse(first);
  const int32_t secondCourse = storeCourse(second);
  writeFile(root + "Outbox/A0DPD042.snd", claimFile(42));
  writeFile(root + "Outbox/A0DPD043.snd", claimFile(43));
  writeFile(root + "Outbox/A0DPD044.snd", claimFile(44));
  writeFile(root + "Sent/A0DPD043.snd", "an earlier file of the same name");
  // Each reading of the clock is a minute later.
  std::atomic<int> readings{0};
  const TDateTime start = EncodeDate(2024, 3, 9) + 0.5;
  // A TDateTime counts days, so 1/1440 is one minute and the start is noon. The count is atomic
  // because the clock may be read from more than one thread. The earlier clock is kept so that it
  // can be put back.
  const TClock previous = SetClock([&] { return start + (++readings) / 1440.0; });
  std::atomic<int> offMainThread{0};
  // Each change of a stored object is checked for its thread. The callback counts and leaves the
  // judgement to the test body, where 0 is expected.
  server->SetOnObjectChanged([&](IDataServer*, int32_t, uint8_t) {
    if (!IsMainThread()) ++offMainThread;
  });
  const auto processor = TEdiProcessor::Create(root);
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  runAndWait(processor, 1);
  // The callback and the clock refer to local variables of this test, so both must be removed
  // before the test ends.
  server->SetOnObjectChanged({});
  SetClock(previous);

  EXPECT_EQ(lines.filter("*** ERROR!"), QStringList());
  EXPECT_EQ(files(root + "Outbox"), QStringList());
  // The number goes before the extension, so the renamed file keeps its .snd.
  EXPECT_EQ(files(root + "Sent"), QStringList({"A0DPD042.snd", "A0DPD043 (2).snd", "A0DPD043.snd", "A0DPD044.snd"}));
  EXPECT_EQ(readText(root + "Sent/A0DPD043.snd"), "an earlier file of the same name");
  EXPECT_TRUE(lines.contains(root + "Sent/A0DPD043.snd already exists - saved as " + root + "Sent/A0DPD043 (2).snd"));
  EXPECT_EQ(offMainThread.load(), 0);

  // The records are read from the reopened data, which shows that they were saved and not just
  // changed in memory.
  reopen();
  QList<TDateTime> times;
  for (const int serial : {42, 43, 44}) {
    const auto stored = transmissionsWithSerial(serial);
    ASSERT_EQ(stored.size(), 1u) << serial;  // the unknown serial got a new record
    EXPECT_EQ(stored[0]->GetStatus(), TTransmissionStatus::tsSent);
    times << stored[0]->GetTransmissionTime();
  }
  // Rising times show that each file is stamped as it is sent, not with one time for the whole
  // run.
  EXPECT_GT(times[0], start);
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[1], times[2]);
  EXPECT_EQ(courseOf(firstCourse)->GetEdiStatus(), esSent);
  // Every reading of the clock differs by a minute, so equal times mean that the course took its
  // transmission's time and not a reading of its own.
  EXPECT_EQ(courseOf(firstCourse)->GetEdiSentDate(), times[0]);
  EXPECT_EQ(courseOf(secondCourse)->GetEdiStatus(), esSent);
  EXPECT_EQ(courseOf(secondCourse)->GetEdiSentDate(), times[1]);
}

TEST_F(EdiProcessorTest, AFileWhoseRecordsFailStillGoesToSentAndStopsTheTransport) {
  // Without a UNB segment no serial can be read from the file, so updating its records fails after
  // the transport has already sent it.
  writeFile(root + "Outbox/A0DPD001.snd", "not EDIFACT at all'");
  writeFile(root + "Outbox/A0DPD002.snd", claimFile(2));
  const auto processor = TEdiProcessor::Create(root);
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  runAndWait(processor, 1);
  // The file has gone out, so it must leave the Outbox even though its records failed; the next
  // run would otherwise send it again. The error then stops the transport, which is why the second
  // file stays behind.
  EXPECT_EQ(files(root + "Sent"), QStringList{"A0DPD001.snd"});
  EXPECT_EQ(files(root + "Outbox"), QStringList{"A0DPD002.snd"});
  EXPECT_EQ(lines.filter("*** ERROR!"),
            QStringList{"*** ERROR! File does not appear to be an EDIFACT file - UNB segment not found"});
  EXPECT_EQ(calls->all().constLast(), "Disconnect");
}

TEST_F(EdiProcessorTest, AnEDentalClaimFileNameGivesItsSerialNumber) {
  struct Case {
    const char* name;
    int32_t serial;  // -1: refused
  };
  // The first run of digits is the serial: "x7y8" gives 7, and leading zeros are dropped, so
  // "0012" gives 12. The limit is that of a signed 32-bit number: 2147483647 is taken and one more
  // is refused. Twenty nines overflow 64 bits as well and must be refused, not wrapped round.
  const Case cases[] = {
      {"eDental-00000042.json", 42}, {"eDental-2147483647.json", 2147483647}, {"x7y8.json", 7},
      {"claim 0012 of 3.json", 12},  {"eDental-.json", -1},                   {"eDental-2147483648.json", -1},
      {"eDental-99999999999999999999.json", -1},
  };
  TeDentalSentFileProcessor sentFiles;
  for (const Case& c : cases) {
    // None of these files is written, so the serial has to come from the name alone.
    const QString path = root + "Outbox/" + QLatin1String(c.name);
    if (c.serial >= 0)
      EXPECT_EQ(sentFiles.SerialOfFile(path), c.serial) << c.name;
    else
      EXPECT_EQ(testsupport::messageOf([&] { sentFiles.SerialOfFile(path); }),
                "EArvaleError: " + path + " is not a valid eDental claim file name")
          << c.name;
  }
}

// ---------------------------------------------------------------------------------
// The Inbox

TEST_F(EdiProcessorTest, APassHandlesEachMessageReportsEachResponseAndMovesEveryFile) {
  const auto processor = TEdiProcessor::Create(root);
  // UNKNOWN has no handler and must be passed over without losing the CONTRL message after it. The
  // upper and lower case extensions in this test check that case does not matter.
  writeFile(processor->Inbox() + "A.RCV", responseFile(7, "BRDCST", {"BRDCST", "UNKNOWN", "CONTRL"}));
  writeFile(processor->Inbox() + "b.txt", "anything");
  writeFile(processor->Inbox() + "C.OUT", responseFile(8, "CONTRL", {"CONTRL"}));
  writeFile(processor->Inbox() + "d.rcv", responseFile(9, "SCHEDL", {"SCHEDL"}));
  // A name that starts with a dot marks a file still arriving, so it is neither counted nor moved,
  // although its extension fits. The folder made next, with a fitting name, must be left alone in
  // the same way.
  writeFile(processor->Inbox() + ".partial.RCV", "being written");
  QDir().mkpath(processor->Inbox() + "folder.RCV");
  testsupport::DebugLogCapture debugLog;
  QList<std::pair<int, int>> progress;
  processor->ProcessInbox([&](IEdiProcessor&, int count, int index) { progress << std::pair{count, index}; });

  // The count is fixed at four before the work starts and includes b.txt, which is moved but not
  // read. The index starts at 0.
  EXPECT_EQ(progress, (QList<std::pair<int, int>>{{4, 0}, {4, 1}, {4, 2}, {4, 3}}));
  // Each entry is the file, the type and the segment where the message starts. UNB is segment 0
  // and a message here takes three segments, so the third one in A.RCV starts at 1 + 2 x 3 = 7.
  EXPECT_EQ(handlerRecord().handled,
            QStringList({"A.RCV BRDCST 1", "A.RCV CONTRL 7", "C.OUT CONTRL 1", "d.rcv SCHEDL 1"}));
  EXPECT_EQ(handlerRecord().cleanups, QStringList({"BRDCST", "CONTRL", "SCHEDL"}));  // once, at the end
  // Every file taken up goes to Received, but b.txt gets no report, as it is not a response.
  EXPECT_EQ(files(processor->Received()), QStringList({"A.RCV", "b.txt", "C.OUT", "d.rcv"}));
  EXPECT_EQ(files(processor->Reports()), QStringList({"A.htm", "C.htm", "d.htm"}));
  EXPECT_EQ(readText(processor->Received() + "b.txt"), "anything");
  EXPECT_EQ(files(processor->Inbox()), QStringList{".partial.RCV"});
  EXPECT_TRUE(QFileInfo(processor->Inbox() + "folder.RCV").isDir());
  EXPECT_TRUE(readText(processor->Reports() + "A.htm").contains("Handled CONTRL"));
  EXPECT_EQ(debugLog.startingWith("Processing "),
            QStringList({"Processing A.RCV", "Processing b.txt", "Processing C.OUT", "Processing d.rcv"}));
  EXPECT_EQ(debugLog.startingWith("Ignoring inbox file "),
            QStringList{"Ignoring inbox file b.txt as it is not a response file"});
  EXPECT_EQ(debugLog.startingWith("Found "),
            QStringList({"Found BRDCST message at segment 1", "Found UNKNOWN message at segment 4",
                         "Found CONTRL message at segment 7", "Found CONTRL message at segment 1",
                         "Found SCHEDL message at segment 1"}));
  // A second pass finds nothing, and the clean-ups run once more.
  processor->ProcessInbox({});
  EXPECT_EQ(handlerRecord().cleanups.size(), 6);
}

TEST_F(EdiProcessorTest, ABadFileIsReportedAndKeptWhileTheRestAreProcessed) {
  const auto processor = TEdiProcessor::Create(root);
  // Each bad file fails at a different place: A has no UNB segment, C fails in its handler, and D
  // is empty.
  writeFile(processor->Inbox() + "A.RCV", "UNH+1+BRDCST'UNZ+0+1'");
  writeFile(processor->Inbox() + "B.RCV", responseFile(8, "CONTRL", {"CONTRL"}));
  writeFile(processor->Inbox() + "C.RCV", responseFile(9, "BRDCST", {"BRDCST"}));
  writeFile(processor->Inbox() + "D.RCV", "");
  // The header says BRDCST but the message is SCHEDL. It goes through while BRDCST handlers fail,
  // which shows that the handler is chosen by the message and not by the header.
  writeFile(processor->Inbox() + "E.RCV", responseFile(10, "BRDCST", {"SCHEDL"}));
  handlerRecord().failType = "BRDCST";
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  // The error is raised once, after all five files have been tried, and names just the three left
  // behind.
  EXPECT_EQ(testsupport::messageOf([&] { processor->ProcessInbox({}); }),
            "EEdiProcessorError: These response files could not be processed and were left in the Inbox: A.RCV, C.RCV, D.RCV");
  EXPECT_EQ(files(processor->Inbox()), QStringList({"A.RCV", "C.RCV", "D.RCV"}));
  EXPECT_EQ(files(processor->Received()), QStringList({"B.RCV", "E.RCV"}));
  EXPECT_EQ(files(processor->Reports()), QStringList({"A.htm", "B.htm", "C.htm", "D.htm", "E.htm"}));
  const QStringList errors = lines.filter("*** ERROR! ");
  ASSERT_EQ(errors.size(), 3);
  EXPECT_EQ(errors[0], "*** ERROR! A.RCV: UNB segment not found at start of file (EEdiProcessorError)");
  EXPECT_EQ(errors[1], "*** ERROR! C.RCV: Bad message BRDCST (EArvaleError)");
  EXPECT_TRUE(errors[2].startsWith("*** ERROR! D.RCV: ")) << errors[2].toStdString();
  EXPECT_TRUE(readText(processor->Reports() + "A.htm").contains("A.RCV: UNB segment not found at start of file"));
  // The error goes both into the file's report and to the log. The builder must not pass it on to
  // the log a second time.
  EXPECT_EQ(lines.filter("A.RCV: UNB segment").size(), 1);  // the log has the error once
  EXPECT_EQ(handlerRecord().handled, QStringList({"B.RCV CONTRL 1", "E.RCV SCHEDL 1"}));
  // Mended, the files go through at the next pass; their reports keep the first ones.
  handlerRecord().failType.clear();
  writeFile(processor->Inbox() + "A.RCV", responseFile(7, "BRDCST", {"BRDCST"}));
  writeFile(processor->Inbox() + "D.RCV", responseFile(11, "BRDCST", {"BRDCST"}));
  processor->ProcessInbox({});
  EXPECT_EQ(files(processor->Inbox()), QStringList());
  // Five reports from the first pass and three from this one. C.RCV was not rewritten; it goes
  // through because its handler no longer fails.
  EXPECT_EQ(files(processor->Reports()).size(), 8);
}

// A response file over the parser's bound is not read: its error goes into its report,
// it stays in the Inbox, and the pass goes on; one at the bound is read.
TEST_F(EdiProcessorTest, AResponseFileLargerThanTheBoundIsRefusedAndKept) {
  const auto processor = TEdiProcessor::Create(root);
  // Line breaks after a terminator belong to no segment: the sizes cost no segments.
  const auto sized = [](int number, qint64 size) {
    // The file is a valid response padded to the exact size, so the size is the one thing that can
    // decide whether it is read.
    QByteArray bytes = responseFile(number, "BRDCST", {"BRDCST"});
    bytes += QByteArray(size - bytes.size(), '\n');
    return bytes;
  };
  // The bound is inclusive: 4194304 bytes, or 4 x 1024 x 1024, are read, and one byte more is
  // refused.
  writeFile(processor->Inbox() + "A.RCV", sized(7, TEdifactParser::MaxFileSize));
  writeFile(processor->Inbox() + "B.RCV", sized(8, TEdifactParser::MaxFileSize + 1));
  writeFile(processor->Inbox() + "C.RCV", responseFile(9, "BRDCST", {"BRDCST"}));
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  EXPECT_EQ(testsupport::messageOf([&] { processor->ProcessInbox({}); }),
            "EEdiProcessorError: These response files could not be processed and were left in the Inbox: B.RCV");
  EXPECT_EQ(files(processor->Inbox()), QStringList{"B.RCV"});
  EXPECT_EQ(files(processor->Received()), QStringList({"A.RCV", "C.RCV"}));
  // The line starts with the bare file name, as for other bad files, and the message inside it
  // gives the full path.
  const QString refusal = "B.RCV: " + processor->Inbox() +
                          "B.RCV is larger than 4194304 bytes, the most an EDIFACT file may hold (Exception)";
  EXPECT_EQ(lines.filter("*** ERROR! "), QStringList{"*** ERROR! " + refusal});
  // The report is HTML, so the text is escaped before it is looked for, in case the path holds a
  // character such as &.
  EXPECT_TRUE(readText(processor->Reports() + "B.htm").contains(refusal.toHtmlEscaped()));
  EXPECT_EQ(handlerRecord().handled, QStringList({"A.RCV BRDCST 1", "C.RCV BRDCST 1"}));
}

TEST_F(EdiProcessorTest, AResponseWhoseNameIsInReceivedKeepsBothAndItsReportFollows) {
  const auto processor = TEdiProcessor::Create(root);
  // Both folders already hold an A, so the new response and its report each need a free name, and
  // the contents of the old ones are checked afterwards.
  writeFile(processor->Received() + "A.RCV", "the first A");
  writeFile(processor->Reports() + "A.htm", "the first report");
  writeFile(processor->Inbox() + "A.RCV", responseFile(7, "BRDCST", {"BRDCST"}));
  QStringList lines;
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  processor->ProcessInbox({});
  EXPECT_EQ(files(processor->Received()), QStringList({"A (2).RCV", "A.RCV"}));
  EXPECT_EQ(readText(processor->Received() + "A.RCV"), "the first A");
  EXPECT_EQ(files(processor->Reports()), QStringList({"A (2).htm", "A.htm"}));
  EXPECT_EQ(readText(processor->Reports() + "A.htm"), "the first report");
  EXPECT_TRUE(lines.contains(processor->Received() + "A.RCV already exists - saved as " + processor->Received() +
                             "A (2).RCV"));
}

TEST_F(EdiProcessorTest, NamesDifferingOnlyInCaseAreBothProcessedInAFixedOrder) {
  const auto processor = TEdiProcessor::Create(root);
  // The files are written in the opposite order to the one expected, so order of creation cannot
  // pass for the fixed order. The test needs a file system that tells case apart; elsewhere the
  // second write would replace the first file.
  writeFile(processor->Inbox() + "r1.rcv", responseFile(8, "CONTRL", {"CONTRL"}));
  writeFile(processor->Inbox() + "R1.RCV", responseFile(7, "BRDCST", {"BRDCST"}));
  processor->ProcessInbox({});
  // Names that are equal without regard to case still need a rule to separate them: the capital
  // comes first.
  EXPECT_EQ(handlerRecord().handled, QStringList({"R1.RCV BRDCST 1", "r1.rcv CONTRL 1"}));
  EXPECT_EQ(files(processor->Inbox()), QStringList());
  EXPECT_EQ(files(processor->Received()).size(), 2);
  EXPECT_EQ(files(processor->Reports()).size(), 2);
}

TEST_F(EdiProcessorTest, AFileMarkedProcessedIsOnlyMoved) {
  const auto processor = TEdiProcessor::Create(root);
  // The bytes are kept because the mark is their SHA-256 hash followed by the name, and it must
  // fit exactly what is in the Inbox.
  const QByteArray bytes = responseFile(7, "BRDCST", {"BRDCST"});
  writeFile(processor->Inbox() + "A.RCV", bytes);
  writeFile(processor->Inbox() + "B.RCV", responseFile(8, "BRDCST", {"BRDCST"}));
  // A run that stored A's updates and was killed before moving it; B's mark is of
  // other bytes (a file cut off part way), so B is read again.
  writeFile(processor->MarksFile(),
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + " A.RCV\n" +
                QByteArray(64, '0') + " B.RCV\n");
  processor->ProcessInbox({});
  // A is not handled again, so updates that are already stored are not applied twice. The name
  // alone is not enough for that: B has a mark too, but its hash does not fit.
  EXPECT_EQ(handlerRecord().handled, QStringList{"B.RCV BRDCST 1"});
  EXPECT_EQ(files(processor->Received()), QStringList({"A.RCV", "B.RCV"}));
  EXPECT_EQ(readText(processor->MarksFile()), "");  // no file left to mark
}

// ---------------------------------------------------------------------------------
// The reader

TEST_F(EdiProcessorTest, TheReaderRefusesABadHeaderAndPassesOverAMessageWithoutAType) {
  struct Case {
    const char* text;
    QString error;  // empty: read
  };
  // Lower-case "unb" passes as the header, and the error comes from the date, which is read in
  // pairs: 24, then "x3". In the fourth case the message without a type is skipped and the next
  // one handled. The last case ends without closing segments and is still read.
  const Case cases[] = {
      {"UNH+1+BRDCST'", "EEdiProcessorError: UNB segment not found at start of file"},
      {"unb+UNOA:1+A+B+24x309:1015+7++BRDCST'", "EConvertError: 'x3' is not a valid integer value"},
      {"UNB+UNOA:1+A+B+240309:1015+7x++BRDCST'", "EConvertError: '7x' is not a valid integer value"},
      {"UNB+UNOA:1+A+B+240309:1015+7++BRDCST'UNH+1'UNH+2+BRDCST'UNT+2+2'", ""},
      {"UNB+UNOA:1+A+B+240309:1015+7++BRDCST'UNH+1+BRDCST'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    handlerRecord().handled.clear();
    writeFile(root + "X.RCV", c.text);
    // A new reader and builder for each case, so that nothing read from one header can carry over
    // to the next.
    auto reader = factory->CreateReader();
    auto builder = factory->CreateReportBuilder(nullptr);
    if (c.error.isEmpty()) {
      reader->Read(root + "X.RCV", "X.RCV", builder);
      // The number and the date both come from the UNB segment: 240309:1015 is year, month and
      // day, then the time, so 10:15 on 9 March 2024.
      EXPECT_EQ(reader->InterchangeNumber(), 7);
      EXPECT_EQ(reader->InterchangeDate(), EncodeDate(2024, 3, 9) + EncodeTime(10, 15, 0, 0));
      EXPECT_EQ(handlerRecord().handled.size(), 1);
    } else {
      EXPECT_EQ(testsupport::messageOf([&] { reader->Read(root + "X.RCV", "X.RCV", builder); }), c.error);
    }
  }
}

TEST_F(EdiProcessorTest, TheReaderStampsRecordsWithTheInterchange) {
  // An interchange with no messages is enough, since the stamp is taken from the header.
  writeFile(root + "X.RCV", responseFile(77, "BRDCST", {}));
  auto reader = factory->CreateReader();
  reader->Read(root + "X.RCV", "X.RCV", factory->CreateReportBuilder(nullptr));
  TDpdBulletin bulletin;
  // The stamp uses what the last Read left in the reader, so Read must come first. The segment is
  // the caller's, 12 here, while the file name, number and time are the interchange's.
  reader->StampRecord(bulletin, 12);
  EXPECT_EQ(bulletin.GetSegment(), 12);
  EXPECT_EQ(bulletin.GetFileNameOnly(), "X.RCV");
  EXPECT_EQ(bulletin.GetInterchangeID(), 77);
  EXPECT_EQ(bulletin.GetTransmissionTime(), EncodeDate(2024, 3, 9) + EncodeTime(10, 15, 0, 0));
}
