#include "gui/flasheditorwidget.h"

#include <QVBoxLayout>

FlashEditorWidget::FlashEditorWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

FlashEditorWidget::~FlashEditorWidget() = default;

void FlashEditorWidget::init()
{
}

FlashConfigurationPtr FlashEditorWidget::getCurrentFlashFile() const
{
    return m_registered;
}

QString FlashEditorWidget::getCurrentFlashFileId() const
{
    return m_registered ? m_registered->getName() : QString();
}

bool FlashEditorWidget::mainWindowAboutToQuit()
{
    // Nothing can be unsaved while the page holds no file.
    return true;
}

void FlashEditorWidget::mainWindowQuit()
{
}

void FlashEditorWidget::onRegisterConfiguration()
{
    // Without a file there is no configuration to validate: the page offers
    // nothing to flash.
    m_registered.reset();
    emit flashFileChanged(false);
}

void FlashEditorWidget::setUserTemplatesFolder(const QString &folder)
{
    m_templatesFolder = folder;
}
