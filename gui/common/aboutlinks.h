#pragma once

#include <QString>

class QWidget;

// What the about boxes of the desktop program and the production station
// share: the application's facts, the licence agreement link and the fixed
// size once shown.
namespace AboutLinks {

// The application property `name` the start-up set, escaped: the about
// boxes show it as rich text. Empty without an application object.
QString escapedAppProperty(const char *name);

// The target of the licence link in the about boxes' rich text.
inline constexpr char kViewAgreementLink[] = "view_agreement";

// "Tavix_Xqj_Software_Tools_License_Agreement.txt" in the program's folder,
// with native separators.
QString licenseAgreementPath();

// For the licence label's linkActivated: the licence link (in any case)
// opens the agreement with the system's handler for text files and answers
// true; any other link does nothing and answers false. A missing file opens
// nothing, without a message.
bool openLink(const QString &link);

// After the box's own show handling: sized to its contents (never below its
// minimum size) and fixed there, so it cannot be resized.
void fixSizeToContents(QWidget *box);

} // namespace AboutLinks
