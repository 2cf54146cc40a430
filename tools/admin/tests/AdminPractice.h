#pragma once
// The administration tests' practice: a generated one (tools/genpractice) in the
// test's own base folder, whose patients also carry CHI numbers, with a few chart
// layouts; opened in this process or run on by arvale-admin.

#include "dataserver/TarvisServer.h"
#include "model/ChartButtons.h"
#include "model/DentalPatient.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

class AdminPractice : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
  }
  void TearDown() override {
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  static std::shared_ptr<TTarvisLocalServer> open() {
    SetDataServer(nullptr);
    return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  static void close() { SetDataServer(nullptr); }

  static QByteArray streamOf(IDataObject& object) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    object.SaveToStream(buffer);
    return bytes;
  }

  // The practice: patients with addresses, birth dates and (set here, so that their
  // first copies stay behind in the file) CHI numbers; three chart layouts.
  void generate(int patients = 120) {
    {
      auto server = open();
      TPracticeGeneratorOptions options;
      options.Staff = 3;
      options.Years = 0;
      options.FutureDays = 20;
      options.AppointmentsPerDay = 4;
      options.Patients = patients;
      options.HeavyPatients = 1;
      options.HeavyItems = 20;
      options.HeavyCourses = 5;
      m_generated = GeneratePractice(*server, options);
      server->BeginUpdate();
      int n = 0;
      for (const int32_t id : m_generated.PatientIDs) {
        auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
        patient->SetChiNumber(FormatDateTime(u"ddmmyy", patient->GetDOB()) + QString::number(4000 + n++));
        server->Save(patient, false);
      }
      for (int i = 0; i < 3; ++i) {
        auto layout = std::make_shared<TChartLayout>();
        layout->SetLayoutName(QStringLiteral("Layout %1").arg(i));
        for (int b = 0; b <= i; ++b) {
          auto* button = layout->NewButton(TTreatmentButton::StaticClass());
          button->Caption = QStringLiteral("Button %1.%2").arg(i).arg(b);
          button->SiteIndex = b;
        }
        server->Save(layout, false);
      }
      server->EndUpdate();
    }
    close();
  }

  struct TStoredObject {
    int32_t Revision = 0;
    QByteArray Stream;
    std::shared_ptr<IDataObject> Object;
  };
  using TSnapshot = std::map<int32_t, TStoredObject>;
  // Every object of the open data server; a block that cannot be read fails the test.
  static TSnapshot snapshot(IDataServer& server) {
    TSnapshot objects;
    server.ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                    int64_t, const TBlockHeader&) {
      objects[object->GetID()] = {object->GetRevision(), streamOf(*object), object};
    });
    return objects;
  }

  // Runs arvale-admin to its end; answers its exit code, its output in out.
  int runAdmin(const QStringList& arguments, QString* out = nullptr) {
    QProcess process;
    process.start(QStringLiteral(ARVALE_ADMIN_TOOL), arguments);
    EXPECT_TRUE(process.waitForFinished(300000));
    if (out) *out = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  // The bytes of every file below the base folder, by path.
  std::map<QString, QByteArray> filesOfBase() const {
    std::map<QString, QByteArray> files;
    QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString name = it.next();
      QFile file(name);
      if (file.open(QIODevice::ReadOnly)) files[name] = file.readAll();
    }
    return files;
  }

  TPracticeGeneratorResult m_generated;
};
