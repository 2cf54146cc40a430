#pragma once
// The base of every claim builder: one claim per course into an output held in
// memory, a course that cannot be claimed handed to the error logger while the batch
// goes on, the patient checks every claim shares, and the finished output written to
// its file once.

#include "platform/SysUtils.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class Env;
class IDentalPatient;
class IEdiErrorLogger;
class ITreatmentCourse;

class IEdiBuilder {
public:
  virtual ~IEdiBuilder() = default;
  // The output.
  virtual QBuffer& GetStream() = 0;
  // Closes the output once, then writes it to the file.
  virtual void SaveToFile(const QString& path) = 0;
  // The output as 8-bit text.
  virtual QByteArray GetText() = 0;
};

class IGP17Builder : public virtual IEdiBuilder {
public:
  // The claims built so far.
  virtual int32_t MessageCount() const = 0;
  // Builds one claim: true when built; false when it failed, its error then given to
  // the error logger and the output as it was before the call.
  virtual bool BuildCourse(const std::shared_ptr<IDentalPatient>& patient,
                           const std::shared_ptr<ITreatmentCourse>& course, int32_t listNumber,
                           int32_t ediPin) = 0;
};

class TEdiBuilder : public virtual IEdiBuilder {
public:
  explicit TEdiBuilder(std::shared_ptr<IEdiErrorLogger> errorLogger);
  ~TEdiBuilder() override;
  TEdiBuilder(const TEdiBuilder&) = delete;
  TEdiBuilder& operator=(const TEdiBuilder&) = delete;

  // IEdiBuilder
  QBuffer& GetStream() override;
  // Finish runs at the first call only (the builder is then finished); every call
  // writes the file.
  void SaveToFile(const QString& path) override;
  // The output from its first byte up to the write position (a descendant may give
  // another text).
  QByteArray GetText() override;

  // A descendant that implements IGP17Builder answers its MessageCount with this one.
  int32_t MessageCount() const { return m_messageCount; }

  // The patient checks of every claim, in order; the first that fails raises
  // EEdiValidationError with its text. Today is the clock's Date().
  static void ValidatePatient(const IDentalPatient& patient, const ITreatmentCourse& course);

  // The file layer WriteFile writes through (nullptr: the real one); for tests.
  void SetFileLayer(Env* env) { m_env = env; }

  bool Finished() const { return m_finished; }

protected:
  // Virtuals in this order, GetText (above) last. The output is made by CreateStream
  // the first time it is used, not in the constructor, so that a descendant's
  // CreateStream is the one called.
  virtual std::unique_ptr<QBuffer> CreateStream();
  // Replaces the file at the path with the whole output, from its first byte: the old
  // file or the whole new one is there, never a torn one. EFileError when the path
  // cannot be written.
  virtual void WriteFile(const QString& path);
  // Writes whatever closes the output.
  virtual void Finish() = 0;

  // EEdiValidationError with the message when the condition is false.
  static void Check(bool condition, const QString& message);
  // Check that the text, trimmed of blanks, is not empty.
  static void CheckNotEmpty(const QString& text, const QString& message);
  // EEdiValidationError with the formatted message (Format) when the condition is false.
  static void CheckFmt(bool condition, QStringView format, std::initializer_list<FormatArg> args);

  void IncMessageCount() { ++m_messageCount; }
  // Never below 0.
  void DecMessageCount();

  // Runs `build` for one course. An Exception it raises goes with the patient and the
  // course to the error logger, the output is cut back to where it stood and the
  // answer is false; anything else raised cuts the output back and passes through.
  // True when `build` returned; the message count is then one up.
  bool BuildGuarded(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
                    const std::function<void()>& build);

  const std::shared_ptr<IEdiErrorLogger>& ErrorLogger() const { return m_errorLogger; }
  Env* FileLayer() const { return m_env; }

private:
  std::shared_ptr<IEdiErrorLogger> m_errorLogger;
  std::unique_ptr<QBuffer> m_output;
  bool m_finished = false;
  int32_t m_messageCount = 0;
  Env* m_env = nullptr;
};
