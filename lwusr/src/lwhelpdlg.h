// The "Quick Help" box: a rich-text file shown read-only, with its links followed, and OK.
#pragma once

#include <QDialog>

class QTextBrowser;

class LWQuickHelpDialog : public QDialog
{
    Q_OBJECT

public:
    LWQuickHelpDialog(QWidget *in_parent, const QString &in_path);

private:
    void showFile(const QString &in_path);

    QTextBrowser *m_pText;
};
