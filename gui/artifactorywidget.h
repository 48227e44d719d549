#pragma once

#include <QWidget>

// The build browser page. The main window creates it with its form and
// listens to flashFileChanged, but keeps the page hidden and out of its page
// list; this build gives it no content. GUI thread only.
class ArtifactoryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ArtifactoryWidget(QWidget *parent = nullptr);
    ~ArtifactoryWidget() override;

signals:
    void flashFileChanged(bool valid);
};
