#pragma once
// The errors of the EDI side and the process-wide EDI support object.

#include "platform/Exceptions.h"

#include <memory>

// Errors of the EDI side.
ARVALE_DECLARE_EXCEPTION(EEdiError, Exception);
// Claim data that fails validation.
ARVALE_DECLARE_EXCEPTION(EEdiValidationError, EEdiError);
// Errors of the automated-testing harness and of what it asks of the program (the
// mediator's switch to a test data file).
ARVALE_DECLARE_EXCEPTION(EAutomationError, EArvaleError);

class IEdi;  // the EDI folder object (EdiIntf.h)

// Set at start-up by the unit of the EDI folder object; an empty reference clears it.
void SetEdiSupport(std::shared_ptr<IEdi> edi);
// The EDI folder object; EEdiError "Edi support object does not exist" when none is set.
std::shared_ptr<IEdi> GetEdiSupport();
