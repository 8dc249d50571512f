// The "Quick Help" box: a rich-text file shown read-only, with its links followed, and OK.
#include "lwhelpdlg.h"

#include "lwskin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// A help text is a few pages; anything far larger is not one and is not read into memory.
constexpr qint64 kMaxHelpFileSize = 8 * 1024 * 1024;
} // namespace

LWQuickHelpDialog::LWQuickHelpDialog(QWidget *in_parent, const QString &in_path)
    : QDialog(in_parent)
    , m_pText(new QTextBrowser(this))
{
    setWindowTitle(QStringLiteral("Quick Help"));
    lwusr::applySkin(this);

    m_pText->setObjectName(QStringLiteral("helpText"));
    m_pText->setReadOnly(true);
    m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Links between the pages of a guide open in the box; a web link goes to the desktop.
    m_pText->setOpenLinks(true);
    m_pText->setOpenExternalLinks(true);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    layout->addLayout(buttons);
    resize(lwusr::dialogUnits(this, 228, 138));

    showFile(in_path);
}

void LWQuickHelpDialog::showFile(const QString &in_path)
{
    const QFileInfo info(in_path);
    QFile file(in_path);
    QString problem;
    if (in_path.isEmpty())
        problem = tr("No help file was given.");
    else if (!info.isFile())
        problem = tr("The help file \"%1\" does not exist or is not a file.").arg(in_path);
    else if (info.size() > kMaxHelpFileSize)
        problem = tr("The help file \"%1\" is too large to show.").arg(in_path);
    else if (!file.open(QIODevice::ReadOnly))
        problem = tr("The help file \"%1\" cannot be read: %2").arg(in_path, file.errorString());
    if (!problem.isEmpty()) {
        m_pText->setPlainText(problem);
        return;
    }

    const QByteArray data = file.read(kMaxHelpFileSize);
    // Relative links and pictures in the text resolve beside the file; so do the pages a link
    // leads to, which the browser loads itself.
    const QUrl base = QUrl::fromLocalFile(info.absoluteDir().path() + QLatin1Char('/'));
    m_pText->setSearchPaths({ info.absoluteDir().path() });
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown")) {
        m_pText->setMarkdown(QString::fromUtf8(data));
        m_pText->document()->setBaseUrl(base);
        return;
    }
    QStringDecoder decoder(
        QStringConverter::encodingForHtml(data).value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(data);
    if (Qt::mightBeRichText(text))
        m_pText->setHtml(text);
    else
        m_pText->setPlainText(text);
    m_pText->document()->setBaseUrl(base);
}
