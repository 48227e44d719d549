#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The station's two questions to the operator, asked through here so the
// program's own test hooks can answer them in a child process, where nobody
// clicks. By default each opens the toolkit's modal box. GUI thread only.
namespace StationPrompts {

// "Authentication" / "Password:", masked, empty at first. No value when the
// operator cancels.
std::optional<QString> askPassword(QWidget *parent);
// "Closing application" with `informative` below it, Ok and Cancel, Cancel
// the default. True for Ok.
bool confirmClose(QWidget *parent, const QString &informative);

using PasswordHandler = std::function<std::optional<QString>(QWidget *parent)>;
using CloseHandler = std::function<bool(QWidget *parent, const QString &informative)>;
// An empty handler brings the toolkit's box back.
void setPasswordHandler(PasswordHandler handler);
void setCloseHandler(CloseHandler handler);

} // namespace StationPrompts
