#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace mapvale {

// The 4410 text dialog's list of canned messages (F2): one row per stored
// message. A double click, Enter or `cmdOK` chooses the selected row;
// `cmdCancel` and Escape close the list without choosing.
class CannedMessageList final : public QDialog {
    Q_OBJECT
public:
    CannedMessageList(const QStringList& messages, QWidget* parent);

    QListWidget* list() const { return m_list; }

signals:
    void chosen(const QString& message);

private:
    void choose();

    QListWidget* m_list = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace mapvale
