// PVRControlBar: the control strip of the main window.
#include "controlbar.h"

#include "lwdlgunits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

// The bar's template, in dialog units: each control's left, top, width and height, in the bar's
// order, and the bar's own height.
struct TemplateRect
{
    int x, y, width, height;
};
constexpr std::array<TemplateRect, kBarSlotCount> kTemplate = { {
    { 6, 4, 148, 14 }, // source folder
    { 160, 4, 18, 14 }, // "..."
    { 183, 4, 81, 14 }, // "Include subdirectories"
    { 274, 4, 148, 14 }, // destination folder
    { 427, 4, 18, 14 }, // "..."
    { 450, 4, 41, 14 }, // "In-place"
    { 532, 4, 55, 14 }, // thumbnail size (its drop-down list is 55 units high)
    { 599, 3, 49, 15 }, // "Auto Rotate"
} };
constexpr int kTemplateHeight = 21;

// The width a control needs so that nothing of it is clipped. A push button's size hint holds a
// style's minimum width for text buttons, far wider than "..." needs; its text and frame decide.
int NeededWidth(QWidget *in_control)
{
    auto *button = qobject_cast<QPushButton *>(in_control);
    if (!button)
        return in_control->sizeHint().width();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    return text.width() + 2 * (margin + frame);
}

QLabel *MakeFolderLabel(QWidget *in_parent)
{
    auto *label = new QLabel(in_parent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(0);
    return label;
}

} // namespace

PVRControlBar::PVRControlBar(QWidget *in_parent)
    : QWidget(in_parent)
    , m_pSourceLabel(MakeFolderLabel(this))
    , m_pSourceBrowse(new QPushButton(QStringLiteral("..."), this))
    , m_pIncludeSubdirs(new QCheckBox(QStringLiteral("Include subdirectories"), this))
    , m_pDestLabel(MakeFolderLabel(this))
    , m_pDestBrowse(new QPushButton(QStringLiteral("..."), this))
    , m_pInplace(new QCheckBox(QStringLiteral("In-place"), this))
    , m_pThumbSize(new QComboBox(this))
    , m_pAutoRotate(new QPushButton(QStringLiteral("Auto Rotate"), this))
{
    m_pSourceLabel->setObjectName(QStringLiteral("sourceFolder"));
    m_pSourceBrowse->setObjectName(QStringLiteral("sourceBrowse"));
    m_pIncludeSubdirs->setObjectName(QStringLiteral("includeSubdirs"));
    m_pDestLabel->setObjectName(QStringLiteral("destFolder"));
    m_pDestBrowse->setObjectName(QStringLiteral("destBrowse"));
    m_pInplace->setObjectName(QStringLiteral("inplace"));
    m_pThumbSize->setObjectName(QStringLiteral("thumbSize"));
    m_pAutoRotate->setObjectName(QStringLiteral("autoRotate"));
    // Items in this order: the selection index is the ThumbSize setting.
    m_pThumbSize->addItems(
        { QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large") });
    m_pThumbSize->setMaxVisibleItems(3);
    for (QPushButton *button : { m_pSourceBrowse, m_pDestBrowse, m_pAutoRotate })
        button->setAutoDefault(false);
    // Tab order as laid out; the labels take no focus.
    setTabOrder(m_pSourceBrowse, m_pIncludeSubdirs);
    setTabOrder(m_pIncludeSubdirs, m_pDestBrowse);
    setTabOrder(m_pDestBrowse, m_pInplace);
    setTabOrder(m_pInplace, m_pThumbSize);
    setTabOrder(m_pThumbSize, m_pAutoRotate);
    ApplyTemplateSizes();
}

QWidget *PVRControlBar::At(BarSlot in_slot) const
{
    switch (in_slot) {
    case BarSlot::SourceLabel:
        return m_pSourceLabel;
    case BarSlot::SourceBrowse:
        return m_pSourceBrowse;
    case BarSlot::IncludeSubdirs:
        return m_pIncludeSubdirs;
    case BarSlot::DestLabel:
        return m_pDestLabel;
    case BarSlot::DestBrowse:
        return m_pDestBrowse;
    case BarSlot::Inplace:
        return m_pInplace;
    case BarSlot::ThumbSize:
        return m_pThumbSize;
    case BarSlot::AutoRotate:
        return m_pAutoRotate;
    }
    return nullptr;
}

QWidget *PVRControlBar::Control(CommandId in_id) const
{
    switch (in_id) {
    case CommandId::SourceLabel:
        return m_pSourceLabel;
    case CommandId::SourceBrowse:
        return m_pSourceBrowse;
    case CommandId::IncludeSubdirs:
        return m_pIncludeSubdirs;
    case CommandId::DestLabel:
        return m_pDestLabel;
    case CommandId::DestBrowse:
        return m_pDestBrowse;
    case CommandId::Inplace:
        return m_pInplace;
    case CommandId::ThumbSize:
        return m_pThumbSize;
    case CommandId::AutoRotate:
        return m_pAutoRotate;
    default:
        return nullptr;
    }
}

BarRects PVRControlBar::Rects() const
{
    BarRects rects;
    for (int i = 0; i < kBarSlotCount; ++i)
        rects[size_t(i)] = At(BarSlot(i))->geometry();
    return rects;
}

void PVRControlBar::ApplyTemplateSizes()
{
    const QFont barFont = font();
    int bottom = LWDialogUnitsToPixels(barFont, 0, kTemplateHeight).height();
    for (int i = 0; i < kBarSlotCount; ++i) {
        QWidget *control = At(BarSlot(i));
        const TemplateRect &unit = kTemplate[size_t(i)];
        const QSize pixels = LWDialogUnitsToPixels(barFont, unit.width, unit.height);
        const QPoint top = QPoint(0, LWDialogUnitsToPixels(barFont, 0, unit.y).height());
        const QSize hint = control->sizeHint();
        const bool label = control == m_pSourceLabel || control == m_pDestLabel;
        const int width = label ? control->width() : std::max(pixels.width(), NeededWidth(control));
        const int height = std::max(pixels.height(), hint.height());
        control->setGeometry(QRect(QPoint(control->x(), top.y()), QSize(width, height)));
        bottom = std::max(bottom, top.y() * 2 + height);
    }
    m_nHeight = bottom;
    setFixedHeight(m_nHeight);
    updateGeometry();
}

QSize PVRControlBar::sizeHint() const
{
    int width = 0;
    const BarRects rects = Rects();
    for (int i = 0; i < kBarSlotCount; ++i)
        width += rects[size_t(i)].width();
    return QSize(width + 2 * kBarEndMargin + (kBarSlotCount - 1) * kBarGap, m_nHeight);
}

QSize PVRControlBar::minimumSizeHint() const
{
    // The bar never holds the window wider: its folder labels shrink to nothing first.
    return QSize(0, m_nHeight);
}

void PVRControlBar::Layout(int in_width)
{
    const BarRects placed = LayoutControlBar(in_width, Rects());
    for (int i = 0; i < kBarSlotCount; ++i) {
        QWidget *control = At(BarSlot(i));
        control->setGeometry(placed[size_t(i)]);
        control->update();
    }
}

void PVRControlBar::resizeEvent(QResizeEvent *in_event)
{
    QWidget::resizeEvent(in_event);
    Layout(in_event->size().width());
}

void PVRControlBar::changeEvent(QEvent *in_event)
{
    QWidget::changeEvent(in_event);
    // A new font or style changes the dialog units and the size hints.
    if (in_event->type() == QEvent::FontChange || in_event->type() == QEvent::StyleChange) {
        ApplyTemplateSizes();
        Layout(width());
    }
}
