// LogViewDlg: the modeless "Pivora - Log View" window listing the document's event log.
#pragma once

#include <QDialog>

class Document;
class QListWidget;

// User-interface thread only. Deletes itself when closed; the document forgets it then.
class LogViewDlg : public QDialog
{
    Q_OBJECT

public:
    // View/Log: opens the log window of in_doc unless one is open, at the top-left corner of
    // in_parent's client area, filled with every line so far. Returns the new window, or null
    // when one was open already.
    static LogViewDlg *Open(Document *in_doc, QWidget *in_parent);

    // Adds the text as the last line; the list does not scroll by itself.
    bool AddLine(const QString &in_text);

protected:
    void keyPressEvent(QKeyEvent *in_event) override;

private:
    LogViewDlg(Document *in_doc, QWidget *in_parent);

    QListWidget *m_pList;
};
