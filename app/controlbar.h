// PVRControlBar: the strip under the menu with the source and destination folders, the options,
// the thumbnail size and "Auto Rotate".
#pragma once

#include "barlayout.h"
#include "cmdids.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class PVRControlBar : public QWidget
{
    Q_OBJECT

public:
    explicit PVRControlBar(QWidget *in_parent = nullptr);

    // Places the eight controls for a bar in_width pixels wide (LayoutControlBar).
    void Layout(int in_width);
    // The control with the given id (1015, 1017, 1018, 1025 to 1028, 1032), or null.
    QWidget *Control(CommandId in_id) const;
    // Each control's rectangle, in the bar's order.
    BarRects Rects() const;

    QLabel *SourceLabel() const { return m_pSourceLabel; }
    QLabel *DestLabel() const { return m_pDestLabel; }
    QPushButton *SourceBrowse() const { return m_pSourceBrowse; }
    QPushButton *DestBrowse() const { return m_pDestBrowse; }
    QCheckBox *IncludeSubdirs() const { return m_pIncludeSubdirs; }
    QCheckBox *Inplace() const { return m_pInplace; }
    QComboBox *ThumbSize() const { return m_pThumbSize; }
    QPushButton *AutoRotate() const { return m_pAutoRotate; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *in_event) override;
    void changeEvent(QEvent *in_event) override;

private:
    QWidget *At(BarSlot in_slot) const;
    // Sets every control's width (all but the folder labels) and height from its template size
    // in dialog units of the bar's font and its own size hint, whichever is larger.
    void ApplyTemplateSizes();

    QLabel *m_pSourceLabel;
    QPushButton *m_pSourceBrowse;
    QCheckBox *m_pIncludeSubdirs;
    QLabel *m_pDestLabel;
    QPushButton *m_pDestBrowse;
    QCheckBox *m_pInplace;
    QComboBox *m_pThumbSize;
    QPushButton *m_pAutoRotate;
    int m_nHeight = 0;
};
