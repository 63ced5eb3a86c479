#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tendra {

// A panel that covers the right side of its parent over a dimmed backdrop (details, filters,
// forms beside a list). Escape or a click on the backdrop closes it; Enter presses its primary
// button (the one whose `role` property is "primary").
class SidePanel : public QWidget {
    Q_OBJECT
public:
    SidePanel(const QString& title, QWidget* parent, int width = 440);

    QVBoxLayout* body() const { return m_body; }
    void setTitle(const QString& title);
    QString title() const;
    void open();
    void close();
    bool isOpen() const { return isVisible(); }

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutPanel();
    QWidget* m_panel;
    QLabel* m_title;
    QVBoxLayout* m_body;
    int m_width;
};

}  // namespace tendra
