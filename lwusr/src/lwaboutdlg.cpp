// The About box: banner, product name, version text and OK.
#include "lwaboutdlg.h"

#include "lwskin.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

LWAboutDialog::LWAboutDialog(
    QWidget *in_parent, const QString &in_product, const QString &in_version)
    : QDialog(in_parent)
{
    const QString caption = QStringLiteral("About");
    // An empty or null product leaves the title as plain "About"; "Pivora" gives "About Pivora".
    setWindowTitle(in_product.isEmpty() ? caption : caption + QLatin1Char(' ') + in_product);
    // Sets the library's style sheet on the box, or an empty one after LWUninitializeLib, and the
    // library's icon.
    lwusr::applySkin(this);

    auto *banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner"));
    // The banner comes from the library's resources. If that resource were absent, the pixmap
    // would be null and the label would stay blank.
    banner->setPixmap(QPixmap(QStringLiteral(":/lwusr/banner.png")));

    auto *product = new QLabel(in_product, this);
    // The object names let a style sheet pick out each part by "#name".
    product->setObjectName(QStringLiteral("productName"));
    auto *versionCaption = new QLabel(QStringLiteral("Version"), this);
    versionCaption->setObjectName(QStringLiteral("versionCaption"));
    auto *version = new QLabel(in_version, this);
    version->setObjectName(QStringLiteral("versionText"));
    // Product and version come from the caller; never let them be read as markup.
    for (QLabel *text : { product, version }) {
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    // As the default button, OK answers Enter. Escape still rejects the box through QDialog's own
    // key handling, and either way exec returns.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The texts sit 62 dialog units in, under the banner, as in the dialog's original template.
    const QSize indent = lwusr::dialogUnits(this, 62, 10);
    auto *texts = new QGridLayout;
    // The right margin is a sixth of the indent, cut toward zero: 124 / 6 gives 20.
    texts->setContentsMargins(indent.width(), indent.height(), indent.width() / 6, 0);
    texts->addWidget(product, 0, 0, 1, 2);
    texts->addWidget(versionCaption, 1, 0);
    texts->addWidget(version, 1, 1);
    // Only the version column stretches, so the "Version" caption keeps its own width and the
    // version text takes the rest.
    texts->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, indent.width() / 6, indent.height());
    buttons->addStretch();
    buttons->addWidget(ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(banner);
    layout->addLayout(texts);
    // Pushes the OK row to the bottom whenever the box is taller than its contents.
    layout->addStretch();
    layout->addLayout(buttons);
    // The template size is 225 by 146 units (450 by 292 pixels in the font above), but never
    // smaller than what the layout needs for long texts.
    resize(lwusr::dialogUnits(this, 225, 146).expandedTo(sizeHint()));
}
