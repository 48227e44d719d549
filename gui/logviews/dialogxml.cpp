#include "gui/logviews/dialogxml.h"

#include "ui_dialogxml.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextCursor>

DialogXml::DialogXml(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogXml)
{
    ui->setupUi(this);
    m_textEdit = ui->textEditFlashFile;
    // After the by-name connection, so on Return the focus moves to the text
    // before the search selects its first match there.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &DialogXml::findText);
    setWindowFlags(Qt::Window);
    resize(640, 480);
    setWindowTitle(QCoreApplication::applicationName());
}

DialogXml::~DialogXml()
{
    delete ui;
}

void DialogXml::setText(QString text)
{
    m_matches.clear();
    m_textEdit->setText(text);
    m_textEdit->repaint();
    findText();
}

void DialogXml::findText()
{
    m_matches.clear();
    m_textEdit->moveCursor(QTextCursor::Start);
    const QString needle = ui->lineEdit->text();
    if (!needle.isEmpty()) {
        QTextCharFormat highlight;
        highlight.setBackground(QBrush(Qt::yellow, Qt::SolidPattern));
        // No find flags: case-insensitive, any part of a word. Each find goes
        // on from the last match, so no occurrence is counted twice.
        while (m_textEdit->find(needle)) {
            QTextEdit::ExtraSelection match;
            match.cursor = m_textEdit->textCursor();
            match.format = highlight;
            m_matches.append(match);
        }
    }
    m_nextMatch = 0;
    if (!m_matches.isEmpty())
        findNext();
    m_textEdit->setExtraSelections(m_matches);
}

void DialogXml::findNext()
{
    if (m_matches.isEmpty())
        return;
    if (m_nextMatch >= m_matches.size())
        m_nextMatch = 0;
    const QTextCursor match = m_matches.at(m_nextMatch++).cursor;

    // Showing the lines two blocks below and then two above before settling
    // on the match keeps a little context around it on the screen.
    m_textEdit->setTextCursor(match);
    QTextCursor around = match;
    around.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
    m_textEdit->setTextCursor(around);
    m_textEdit->setTextCursor(match);
    around = match;
    around.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor, 2);
    m_textEdit->setTextCursor(around);
    m_textEdit->setTextCursor(match);
}

void DialogXml::on_lineEdit_textChanged(const QString &)
{
    findText();
}

void DialogXml::on_lineEdit_returnPressed()
{
    m_textEdit->setFocus();
}

void DialogXml::on_pushButton_find_clicked(bool)
{
    m_textEdit->setFocus();
    findNext();
}

void DialogXml::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F3) {
        m_textEdit->setFocus();
        findNext();
    }
    event->accept();
}

void DialogXml::closeEvent(QCloseEvent *event)
{
    emit closed();
    QDialog::closeEvent(event);
}
