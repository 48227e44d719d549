#pragma once

#include "core/flashfile/flashconfiguration.h"
#include "gui/flashtab.h"

#include <QString>
#include <QWidget>

// The flash file editor page. This build carries only what the main window
// drives: start-up ("init", called by name), registration of the page's
// configuration, the user command templates folder and the page hooks. It
// holds no flash file yet, so it never offers anything to flash and never
// refuses a close. GUI thread only.
class FlashEditorWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    explicit FlashEditorWidget(QWidget *parent = nullptr);
    ~FlashEditorWidget() override;

    // Called by name once the window and the engine exist.
    Q_INVOKABLE void init();

    // FlashTab: the registered configuration (none yet) and its label text.
    FlashConfigurationPtr getCurrentFlashFile() const override;
    QString getCurrentFlashFileId() const override;
    bool mainWindowAboutToQuit() override;
    void mainWindowQuit() override;

    QString userTemplatesFolder() const { return m_templatesFolder; }

public slots:
    // Checks the editor's configuration, keeps a copy of it as the one to
    // flash (or none) and reports the outcome through flashFileChanged.
    void onRegisterConfiguration();
    void setUserTemplatesFolder(const QString &folder);

signals:
    void flashFileChanged(bool valid);

private:
    FlashConfigurationPtr m_registered;
    QString m_templatesFolder;
};
