#pragma once

// The print template screen (/settings/print): the settings form beside a live preview of the
// sale receipt with a made-up sale. Saving writes the company's `localSettings` through the
// service.

#include "print/PrintSettings.h"
#include "print/ReceiptRenderer.h"
#include "print/SaleReceipt.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tendra {
class Store;
struct ToastMessage;
namespace store {
struct Context;
}
}  // namespace tendra

namespace tendra::print {

// Draws a receipt scaled to the widget's width (times the zoom).
class ReceiptPreview : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptPreview(QWidget* parent = nullptr);
    void setReceipt(Blocks blocks, PaperLayout paper, ImageResolver images);
    const ReceiptRenderer* renderer() const { return m_renderer.get(); }
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<ReceiptRenderer> m_renderer;
    double m_zoom = 1.0;
};

// The made-up sale of the preview: three lines (taxes, a discount, units and product keys), a
// client, a seller, the station's numbering with a random number and branch code 001, the
// company's terms and note, and a sample stamp when the company invoices electronically.
nlohmann::json demoSale(const ReceiptContext& ctx, const nlohmann::json& stationNumbering, quint32 seed);

// Sends a `localSettings` record through `updateUser` and, when the answer carries the user's id,
// makes it the signed-in user. The message to show, empty on success.
QCoro::Task<QString> savePrintSettings(store::Context& ctx, nlohmann::json localSettings);

struct PrintSettingsHooks {
    // Stores the `localSettings` record through `updateUser` and replaces the signed-in user with
    // the answer; the error message to show, empty on success.
    std::function<QCoro::Task<QString>(nlohmann::json localSettings)> save;
    std::function<void(const ToastMessage&)> toast;
    std::function<void(const QString& path)> navigate;
    ImageResolver images;
};

class PrintSettingsScreen : public QWidget {
    Q_OBJECT
public:
    PrintSettingsScreen(Store& state, PrintSettingsHooks hooks, QWidget* parent = nullptr);
    ~PrintSettingsScreen() override;

    PrintSettings values() const;
    void setValues(const PrintSettings& values);
    bool allowed() const { return m_allowed; }
    bool changed() const;
    bool canSave() const;
    QString phraseError() const;
    // Picks an image file as the file picker does: images only, at most the size cap. The error
    // text, empty when taken.
    QString takeImage(const QString& path);
    void deleteImage();
    QCoro::Task<bool> save();

    ReceiptPreview* preview() const { return m_preview; }
    QPushButton* saveButton() const { return m_save; }
    QLineEdit* phraseField() const { return m_phrase; }
    QComboBox* formatField() const { return m_format; }
    // Rebuilds the preview from the form's values now.
    void refreshPreview();

private:
    void build();
    void onChanged();

    Store& m_state;
    PrintSettingsHooks m_hooks;
    ReceiptContext m_context;
    nlohmann::json m_demo;
    PrintSettings m_initial;
    bool m_allowed = false;
    QString m_imageInfo;        // description of a just-picked image
    QString m_imagePreview;     // the picked image's data address for the preview
    QComboBox* m_template = nullptr;
    QButtonGroup* m_align = nullptr;
    QCheckBox* m_description = nullptr;
    QCheckBox* m_unitPrice = nullptr;
    QCheckBox* m_logo = nullptr;
    QCheckBox* m_fullLine = nullptr;
    QCheckBox* m_unitOfMeasure = nullptr;
    QCheckBox* m_totalLines = nullptr;
    QCheckBox* m_taxesIncluded = nullptr;
    QComboBox* m_format = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_right = nullptr;
    QLineEdit* m_phrase = nullptr;
    QLabel* m_phraseNote = nullptr;
    QLabel* m_imageName = nullptr;
    QLabel* m_formError = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_save = nullptr;
    ReceiptPreview* m_preview = nullptr;
    QString m_imageOrQr;        // the current stored value
    bool m_loading = false;
};

}  // namespace tendra::print
