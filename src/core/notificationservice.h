#pragma once

#include <QObject>
#include <QString>

namespace talvora {

// Toasts and the modal loading indicator. Services report through it; the screens show what it holds.
// A toast replaces the loading indicator and stays for `toastDurationMs`.
class NotificationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString loadingStatus READ loadingStatus NOTIFY loadingChanged)
    Q_PROPERTY(bool loadingMask READ loadingMask NOTIFY loadingChanged)
    Q_PROPERTY(int toastDurationMs READ toastDurationMs CONSTANT)

public:
    enum class ToastKind { Success, Error, Info };
    Q_ENUM(ToastKind)

    explicit NotificationService(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    QString loadingStatus() const { return m_loadingStatus; }
    bool loadingMask() const { return m_loadingMask; }
    int toastDurationMs() const { return 2000; }

    void showLoading(const QString &status = {}, bool mask = false);
    void dismissLoading();
    void showSuccess(const QString &text) { showToast(ToastKind::Success, text); }
    void showError(const QString &text) { showToast(ToastKind::Error, text); }
    void showInfo(const QString &text) { showToast(ToastKind::Info, text); }
    void showToast(ToastKind kind, const QString &text);

Q_SIGNALS:
    void loadingChanged();
    // A toast to show for toastDurationMs; `kind` is a ToastKind.
    void toast(int kind, const QString &text);

private:
    bool m_loading = false;
    QString m_loadingStatus;
    bool m_loadingMask = false;
};

} // namespace talvora
