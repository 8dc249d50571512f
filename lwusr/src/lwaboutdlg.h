// The About box: banner, product name, version text and OK.
#pragma once

#include <QDialog>

class LWAboutDialog : public QDialog
{
    Q_OBJECT

public:
    LWAboutDialog(QWidget *in_parent, const QString &in_product, const QString &in_version);
};
