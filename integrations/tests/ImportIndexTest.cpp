// Every importer run by arvale-import into a practice that already has patients with
// courses, payments and balances (arvale-genpractice), from the generator's exports of
// the same people: the run leaves the key file closed clean and whole, every named
// index holds exactly the entries a rebuild of the key file makes from the stored
// objects, and a second import over every stored patient (a fixed-column list that
// gives each an opening balance) runs without a duplicate key and leaves the indexes
// as true.

#include "dataserver/testsupport/IndexEntries.h"
#include "integrations/tests/ImportToolFixture.h"
#include "model/DentalPatient.h"
#include "platform/testsupport/TestSupport.h"
#include "store/BTreeStreams.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

class ImportIndexTest : public testsupport::ImportToolFixture {
protected:
  // The generated practice and its exports, made once for the test.
  void generate() {
    QProcess process;
    process.start(QStringLiteral(ARVALE_GENPRACTICE_TOOL),
                  QStringLiteral("--staff 3 --patients 12 --years 1 --appointments-per-day 1 --seed 4242 --import-files")
                          .split(u' ') +
                      QStringList{files(), path(QStringLiteral("pristine"))});
    ASSERT_TRUE(process.waitForFinished(600000));  // bounds a hang only
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
  QString files() const { return path(QStringLiteral("files")); }
  // The practice as generated, in the base folder; what earlier runs left there goes.
  void freshPractice() {
    for (const QString& left : QDir(home()).entryList(
             {QStringLiteral("*.pending"), QStringLiteral("Import.str*")}, QDir::Files))
      QFile::remove(path(left));
    QDir(path(QStringLiteral("Server"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("Server")));
    for (const QString& name : QDir(path(QStringLiteral("pristine/Server"))).entryList(QDir::Files))
      ASSERT_TRUE(QFile::copy(path(QStringLiteral("pristine/Server/") + name), path(QStringLiteral("Server/") + name)));
  }
  // A mapped PASO export whose patients have courses and no opening balances.
  QString writeExportWithoutOpeningBalances() {
    const QString file = QDir(files()).filePath(QStringLiteral("paso-no-openings.exp"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-paso.py")),
                  QStringLiteral("large-mapped"), QStringLiteral("12"), QStringLiteral("7"), file,
                  QStringLiteral("--today"), QStringLiteral("46000"), QStringLiteral("--no-opening-balances")});
    EXPECT_TRUE(python.waitForFinished(300000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return file;
  }
  // A fixed-column list (integrations/FORMAT.md) naming each stored patient that has a
  // number by that number, with its surname and an opening balance of 10.00.
  QString writeOpeningBalances() {
    QByteArray list;
    {
      auto server = testsupport::OpenKeepingKeys(TTarvisLocalServer::DataFileName());
      server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
        const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object);
        if (!patient || patient->GetCode() < 1 || patient->GetCode() > 9999999) return;
        QByteArray line(320, ' ');
        const auto put = [&line](int column, const QByteArray& text) { line.replace(column - 1, text.size(), text); };
        put(3, QByteArray::number(patient->GetCode()).rightJustified(8, '0'));
        put(41, patient->GetSurname().toLatin1().left(30));
        put(90, "10.00");
        list += line + "\r\n";
      });
    }
    SetDataServer(nullptr);
    const QString file = path(QStringLiteral("balances.txt"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(list);
    return file;
  }
  // Runs the tool to its end: its exit code, its messages in `errors`.
  int import(const QStringList& arguments, QString* errors) {
    QProcess process;
    process.start(QStringLiteral(ARVALE_IMPORT_TOOL), arguments);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(600000));  // bounds a hang only
    *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  // The key file says it was closed cleanly, and arvale-keys finds it whole.
  void expectCleanKeyFile() {
    const QString keyFile = path(QStringLiteral("Server/Arvale.key"));
    QFile keys(keyFile);
    ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
    EXPECT_EQ(keys.read(keyfile::kCleanAt + 1).at(keyfile::kCleanAt), char(1)) << "the key file is not clean";
    keys.close();
    QProcess check;
    check.start(QStringLiteral(ARVALE_KEYS_TOOL), {keyFile});
    ASSERT_TRUE(check.waitForFinished(600000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
  }
  // Every named index as a rebuild of the key file makes it.
  void expectIndexesAsRebuilt() {
    const auto [kept, rebuilt] = testsupport::IndexEntriesAndRebuilt(TTarvisLocalServer::DataFileName());
    EXPECT_EQ(testsupport::IndexDifferences(kept, rebuilt).join(u'\n').toStdString(), "");
  }
};

TEST_F(ImportIndexTest, EveryImporterLeavesTheIndexesAsARebuildMakesThem) {
  generate();
  writeExportWithoutOpeningBalances();
  struct Row {
    const char* importer;  // arvale-import's name for it
    const char* file;      // the export: the generator's, or the one without opening balances
    bool asksDentist;      // the new patients' dentist is chosen (--dentist)
  };
  const Row rows[] = {
      {"paso", "paso-mapped.exp", false},      {"paso", "paso-no-openings.exp", false},
      {"paso-stream", "paso-stream.exp", false}, {"lintock", "lintock.txt", false},
      {"board", "board.txt", true},            {"ashlow", "ashlow.csv", true},
      {"hollins", "hollins.csv", true},        {"ferrand", "ferrand.csv", true},
      {"varley", "varley.csv", false},         {"brannock", "brannock.csv", false},
      {"quenby", "quenby.csv", true},          {"cordry", "cordry.csv", false},
      {"wysdom", "wysdom.txt", false},         {"clockwork", "Patient.dat", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.importer) + " " + row.file);
    freshPractice();
    QStringList arguments;
    if (row.asksDentist) arguments << QStringLiteral("--dentist") << QStringLiteral("2");
    arguments << home() << QString::fromLatin1(row.importer) << QDir(files()).filePath(QString::fromLatin1(row.file));
    QString errors;
    ASSERT_EQ(import(arguments, &errors), 0) << errors.toStdString();
    expectCleanKeyFile();
    expectIndexesAsRebuilt();  // the practice's key file left as the run left it

    // Every patient, the practice's and the imported ones, given an opening balance.
    EXPECT_EQ(import({home(), QStringLiteral("lintock"), writeOpeningBalances()}, &errors), 0) << errors.toStdString();
    expectCleanKeyFile();
    expectIndexesAsRebuilt();
  }
}

}  // namespace
