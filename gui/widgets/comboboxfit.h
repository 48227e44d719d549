#pragma once

class QComboBox;

// Combo boxes whose entries the user picks by their text (file names,
// configuration names, log levels) must show that text whole.
namespace ComboBoxFit {

// The box measures its entries whenever they, its font or its style change
// (a toolkit box measures them once, when first shown, so one filled later
// keeps the size of its empty look), and its minimum width follows the
// longest entry, never below the form's minimum nor above its maximum. Its
// layout then makes room for the whole text rather than squeezing the box
// down to the form's minimum. Call it once the box has its model.
void keepEntriesWhole(QComboBox *box);

} // namespace ComboBoxFit
