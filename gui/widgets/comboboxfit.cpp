#include "gui/widgets/comboboxfit.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QEvent>
#include <QObject>

namespace ComboBoxFit {

namespace {

// Lives as the box's child and follows it: the model's changes through
// signals, the font and style through the box's events.
class EntryFit final : public QObject
{
public:
    explicit EntryFit(QComboBox *box)
        : QObject(box)
        , m_box(box)
        , m_formMinimum(box->minimumWidth())
    {
        const QAbstractItemModel *model = box->model();
        connect(model, &QAbstractItemModel::modelReset, this, &EntryFit::fit);
        connect(model, &QAbstractItemModel::rowsInserted, this, &EntryFit::fit);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &EntryFit::fit);
        connect(model, &QAbstractItemModel::dataChanged, this, &EntryFit::fit);
        box->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            // The box handles the event first, so its measure is fresh.
            QMetaObject::invokeMethod(this, &EntryFit::fit, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        const int width = qBound(m_formMinimum, m_box->sizeHint().width(), m_box->maximumWidth());
        if (width == m_box->minimumWidth())
            return;
        m_box->setMinimumWidth(width);
    }

    QComboBox *m_box;
    const int m_formMinimum;
};

} // namespace

void keepEntriesWhole(QComboBox *box)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    new EntryFit(box);
}

} // namespace ComboBoxFit
