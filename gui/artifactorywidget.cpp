/*
 * A bare widget that only hands its parent to QWidget.
 */
#include "gui/artifactorywidget.h"

ArtifactoryWidget::ArtifactoryWidget(QWidget *parent)
    : QWidget(parent)
{
}

ArtifactoryWidget::~ArtifactoryWidget() = default;
