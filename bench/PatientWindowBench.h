// Plumbing of the benchmarks that open the dental patient window on a generated
// practice. The typical and the heaviest patient of a practice arvale-genpractice made, as the
// patient window benchmarks pick them: the typical one has the median course-item count
// of 200 patients sampled with a fixed seed; the heaviest has the most course items
// among that sample and the first patients made, where the generator puts its heavy ones.
#pragma once

#include "bench/BenchSupport.h"
#include "bench/RecordingTransport.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/Courses.h"
#include "model/decl/DentalIntf.h"

#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace bench {

struct TPick {
  const char* name = "";
  int32_t id = 0;
  int items = 0, courses = 0;
};

inline TPick DescribePatient(ITarvisServer& server, int32_t id) {
  TPick pick;
  pick.id = id;
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Load(id));
  if (!patient || patient->GetCoursesID() <= 0) return pick;
  if (const auto courses = std::dynamic_pointer_cast<ICourses>(server.Load(patient->GetCoursesID()))) {
    pick.courses = courses->CourseCount();
    for (int32_t c = 0; c < courses->CourseCount(); ++c) pick.items += courses->GetCourse(c)->TreatmentCount();
  }
  return pick;
}

inline std::vector<TPick> PickPatients(ITarvisServer& server, std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> sample = ids;
  std::shuffle(sample.begin(), sample.end(), std::mt19937(11));
  sample.resize(std::min<size_t>(sample.size(), 200));
  std::vector<TPick> sampled;
  for (int32_t id : sample)
    if (const TPick pick = DescribePatient(server, id); pick.items > 0) sampled.push_back(pick);
  if (sampled.empty()) throw std::runtime_error("no sampled patient has course items");
  std::sort(sampled.begin(), sampled.end(), [](const TPick& a, const TPick& b) { return a.items < b.items; });
  TPick typical = sampled[sampled.size() / 2];
  typical.name = "typical";
  TPick heaviest = sampled.back();
  for (size_t i = 0; i < std::min<size_t>(ids.size(), 20); ++i)
    if (const TPick pick = DescribePatient(server, ids[i]); pick.items > heaviest.items) heaviest = pick;
  heaviest.name = "heaviest";
  return {typical, heaviest};
}

inline QByteArray TextDigest(const QString& text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256); }

// Through the proxy: the round trips of each sample, counted.
struct TTrips {
  bench::RecordingTransport* transport = nullptr;
  size_t last = 0;
  void start() {
    if (transport) transport->startTrips();
  }
  void stop() {
    if (transport) last = transport->stopTrips().size();
  }
};

// The patient bundle's open of the patient (the patient, its courses, payments and
// notes), bench_open_patient's row: the reference of the window rows.
inline TSideRow BundleOpenRow(int32_t id, int samples, TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    trips.start();
    const auto start = std::chrono::steady_clock::now();
    auto bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(id);
    bundle->GetCourses();
    bundle->GetPayments();
    bundle->GetNotes();
    const double ms = bench::MsSince(start);
    trips.stop();
    row.checkDigest = TextDigest(bundle->GetPatient()->GetFullName());
    row.checkCount = 1;
    if (i > 0) row.samples.push_back(ms);
  }
  return row;
}

}  // namespace bench
