#pragma once

#include <QApplication>
#include <QWidget>
#include <QtTest>

namespace GuiTest {

// Shows the window and makes it the active one, also on a screen without a
// window manager (Xvfb) where nobody else activates it: a widget of an
// inactive window never reports keyboard focus.
inline bool showActive(QWidget *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return window->isActiveWindow();
}

} // namespace GuiTest
