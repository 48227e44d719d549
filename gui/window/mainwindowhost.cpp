/*
 * Creates, shows and deletes the splash screen and the main window through two pointers, where
 * null means not created. Without a window, the calls that need one do nothing, so createWindow
 * comes before setFlashManager, initPages and showWindow. The destroy calls may come early, late
 * or twice.
 */
#include "gui/window/mainwindowhost.h"

#include "gui/window/mainwindow.h"

#include <QColor>
#include <QPixmap>
#include <QSplashScreen>

namespace {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;

} // namespace

MainWindowHost::MainWindowHost() = default;

MainWindowHost::~MainWindowHost()
{
    destroySplash();
    destroyWindow();
}

void MainWindowHost::showSplash(const QString &text)
{
    if (!m_splash) {
        m_splash = new QSplashScreen(QPixmap(QStringLiteral(":/icons/icons/splash_brimwell.png")));
        // Clicks on it must not hide it before the window shows.
        m_splash->setEnabled(false);
        m_splash->show();
    }
    splashMessage(text);
}

void MainWindowHost::splashMessage(const QString &text)
{
    if (m_splash)
        m_splash->showMessage(text, Qt::AlignBottom | Qt::AlignLeft, QColor(43, 108, 195, 255));
}

QObject *MainWindowHost::createWindow()
{
    // A second call returns the window that already exists.
    if (!m_window)
        m_window = new MainWindow(nullptr);
    return m_window;
}

void MainWindowHost::setFlashManager(FlashManager *engine)
{
    if (m_window)
        m_window->setFlashManager(engine);
}

void MainWindowHost::initPages()
{
    if (!m_window)
        return;
    m_window->initFlashEditor();
    m_window->widgetFlashBasicReloadLatestFlashFile();
}

void MainWindowHost::showWindow()
{
    if (!m_window)
        return;
    m_window->resize(kWindowWidth, kWindowHeight);
    m_window->update();
    // finish closes the splash but does not delete it, so m_splash stays valid until
    // destroySplash.
    if (m_splash)
        m_splash->finish(m_window);
    m_window->show();
    m_window->initAppStyle();
}

void MainWindowHost::destroyWindow()
{
    delete m_window;
    // The destructor calls this again, and the null makes that second delete a no-op.
    m_window = nullptr;
}

void MainWindowHost::destroySplash()
{
    delete m_splash;
    m_splash = nullptr;
}
