#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A path field: a line edit and a "Browse..." button that opens the open-file
// or save-file dialog. The forms of the flash file editor and its parameter
// option editor create it; the file browser delegate edits table cells with it.
//
// The default folder handle is a caller-owned string that several fields of
// one form share: browsing from an empty field starts there, and every chosen
// file's folder is written back into it. The caller keeps it alive as long as
// the field. GUI thread only.
class FileBrowserWidget : public QWidget
{
    Q_OBJECT

public:
    enum WindowType { Open = 0, Save = 1 };

    explicit FileBrowserWidget(QWidget *parent = nullptr);

    // The line edit's text as typed (not normalised).
    QString getFile() const;

    // Resets the dialog title to "Save file" or "Open file": callers set the
    // type first and their own title after.
    void setWindowType(WindowType type);
    WindowType getWindowType() const { return m_windowType; }
    void setDialogTitle(const QString &title) { m_dialogTitle = title; }
    QString dialogTitle() const { return m_dialogTitle; }
    // Toolkit filter syntax, entries separated by ";;"; empty means no filter.
    void setFileFilters(const QString &filters) { m_fileFilters = filters; }
    QString fileFilters() const { return m_fileFilters; }
    void setButtonText(const QString &text);
    // Not owned; null turns the shared folder off.
    void setDefaultFolderHandle(QString *handle) { m_defaultFolder = handle; }

signals:
    // Every change of the text, typed, set by setFile or chosen by browsing.
    void fileSelected(QString path);

public slots:
    // Shows the path with native separators.
    void setFile(const QString &path);

protected:
    // Tabbing or clicking into the field lands in the text.
    void focusInEvent(QFocusEvent *event) override;

private slots:
    void onBrowse();

private:
    QLineEdit *m_lineEdit;
    QToolButton *m_button;
    QString m_fileFilters;
    QString m_dialogTitle;
    QString *m_defaultFolder = nullptr;
    WindowType m_windowType = Open;
};
