#pragma once

#include "core/flashfile/flashconfiguration.h"

// The command groups dialog of a configuration: one check box per group at
// its current state, OK, Cancel and Restore Defaults (which refills the boxes
// with the groups' default states and keeps the dialog open). Only OK
// applies the states to the configuration.
//
// A configuration whose group form the form builder refuses logs the ERROR
// "Cannot create dialog for group configuration: Invalid form description"
// and shows nothing. Runs the dialog modally; GUI thread only.
namespace FlashGroupsDialog {

enum class Result { Applied, Cancelled, Refused };

Result edit(const FlashConfigurationPtr &configuration);

} // namespace FlashGroupsDialog
