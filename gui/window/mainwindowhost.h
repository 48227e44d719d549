#pragma once

#include "app/program/desktophost.h"

#include <QPointer>

class MainWindow;
class QSplashScreen;

// The desktop program's windows for the program object's desktop road: the
// splash screen and the main window. Owns both until destroyWindow() and
// destroySplash(). Main thread only.
class MainWindowHost final : public DesktopHost
{
public:
    MainWindowHost();
    ~MainWindowHost() override;
    MainWindowHost(const MainWindowHost &) = delete;
    MainWindowHost &operator=(const MainWindowHost &) = delete;

    void showSplash(const QString &text) override;
    void splashMessage(const QString &text) override;
    QObject *createWindow() override;
    void setFlashManager(FlashManager *engine) override;
    void initPages() override;
    void showWindow() override;
    void destroyWindow() override;
    void destroySplash() override;

    MainWindow *window() const { return m_window; }

private:
    QSplashScreen *m_splash = nullptr;
    MainWindow *m_window = nullptr;
};
