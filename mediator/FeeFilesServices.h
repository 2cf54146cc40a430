#pragma once
// Keeps the JSON services component's fee files complete: told which fee-scale and
// fee-information files the network data server has, it asks the component which it
// lacks, fetches each of those over the server's "FeeFiles" channel, writes it under
// the common application-data folder ("FeeScales", "FeeScales/FeeInformation") and
// has the component reload that kind. FORMAT-FeeFiles.md beside this file gives the
// requests and the files written.

#include "model/decl/PricingServicesIntf.h"

class TFeeFilesServices : public IFeeFilesServices {
public:
  // `files`: {"FeeScales": [names], "FeeInformation": [names]}. Never raises: an error
  // (lists that are not lists of names, a name that is not a plain file name, a fetch
  // or a write that fails) is logged to the debug log and ends the update; the files
  // written before it stay, and a file that was there is replaced whole or not at all.
  void FeeUpdate(const TJsonValue& files) override;

  // The kinds and their folders under the common application-data folder.
  static constexpr char FeeScaleKind[] = "FeeScale";
  static constexpr char FeeInformationKind[] = "FeeInformation";
  static constexpr char FeeScaleFolder[] = "FeeScales";
  static constexpr char FeeInformationFolder[] = "FeeScales/FeeInformation";

  // A name the files may have: not empty, "." or "..", and without "/", "\", ":" or NUL.
  static bool IsPlainFileName(const QString& name);

private:
  void fetch(const char* kind, const QString& name, const char* folder);
};
