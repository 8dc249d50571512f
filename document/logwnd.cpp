// The event log window.
#include "logwnd.h"

#include "document.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// 263 by 191 dialog units of an 8-point dialog font, and the list's 7-unit margin.
const QSize kWindowSize(395, 310);
const int kMargin = 10;

} // namespace

LogViewDlg *LogViewDlg::Open(Document *in_doc, QWidget *in_parent)
{
    if (!in_doc || in_doc->GetLogWindow())
        return nullptr;
    auto *window = new LogViewDlg(in_doc, in_parent);
    in_doc->SetLogWindow(window);
    const QStringList lines = in_doc->GetLogLines();
    for (const QString &line : lines)
        window->AddLine(line);
    connect(in_doc, &Document::logLineAdded, window, &LogViewDlg::AddLine);
    window->show();
    return window;
}

LogViewDlg::LogViewDlg(Document *in_doc, QWidget *in_parent)
    : QDialog(in_parent)
    , m_pList(new QListWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Pivora - Log View"));
    m_pList->setObjectName(QStringLiteral("logList"));
    m_pList->setSelectionMode(QAbstractItemView::NoSelection);
    m_pList->setSortingEnabled(false);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(m_pList);
    resize(kWindowSize);
    if (in_parent)
        move(in_parent->mapToGlobal(QPoint(0, 0)));
    // The document's pointer clears itself (QPointer); this keeps the contract explicit for a
    // document that outlives the window.
    connect(this, &QObject::destroyed, in_doc, [in_doc] { in_doc->SetLogWindow(nullptr); });
}

bool LogViewDlg::AddLine(const QString &in_text)
{
    m_pList->addItem(in_text);
    return true;
}

void LogViewDlg::keyPressEvent(QKeyEvent *in_event)
{
    // Enter closes the window like Escape and the close box; the dialog has no default button.
    if (in_event->key() == Qt::Key_Return || in_event->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QDialog::keyPressEvent(in_event);
}
