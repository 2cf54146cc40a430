#pragma once
// The workstation's choice of x-ray program link and the link it makes.

#include "integrations/SchickIntf.h"

#include <memory>

// The choice: the current user's integer "SchickLink" under
// Software\Arvale\Preferences (the key is never created): 0 none, 2 automation, any
// other number DDE; a missing key or value, or one of another type, none. The debug
// log gets the value read and the choice.
TSchickLink ReadLinkChoice();

// A new link of the chosen kind: TSchickCDR for slDDE, TSchickCDR2 for slAutomation,
// null for slNone. Raises what the link's making raises.
std::shared_ptr<IXRayLink> CreateXRayLink();
