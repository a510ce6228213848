#pragma once
// K8sConnectDialog: the "Open Pod Logs" sheet, where the user picks a kubeconfig, a kind, a
// namespace, a listed resource and (for a pod with several) a container, and connects. Every
// kubectl listing runs on the dialog's serial queue ("ombrix.kubectl"), because each one blocks
// until kubectl ends; its result is applied on the GUI thread, in the order the listings were
// asked for, and dropped when the dialog is gone by then. GUI thread only.
//
// The caller makes the dialog, sets onConnect, calls buildSheet(), shows the sheet on a window
// with beginSheet() and then calls checkAvailabilityAndLoadNamespaces(). Connect and Cancel end
// the sheet; the dialog keeps its state afterwards. When the dialog goes, the kubectl listing it
// is running is ended and those still queued are never started.

#include "app/k8s/k8s_resource_model.h"
#include "app/support/k8s_target.h"
#include "app/support/serial_queue.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLayout;
class K8sStatusLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

// Gathers what one listing call reports. collectCallback is the ox_list_callback handed to the
// ox_k8s_list_* calls with the collector as user value; it copies the strings during the call.
struct ItemCollector {
    std::vector<K8sListedItem> items;

    // Ignores a call without a collector or a name; an absent detail becomes the empty string.
    static void collectCallback(void* user, const char* name, const char* detail);
};

class K8sConnectDialog : public QObject {
    Q_OBJECT

  public:
    explicit K8sConnectDialog(QObject* parent = nullptr);
    // Deletes the sheet (when its window did not take it along). Ends every kubectl listing
    // running in the process (the application has one dialog at a time) and starts none of those
    // still queued; their results are dropped.
    ~K8sConnectDialog() override;

    // Called with the chosen target after the sheet has ended; set before the sheet is shown.
    std::function<void(const K8sTarget&)> onConnect;

    // Makes the sheet and its controls. Call once.
    void buildSheet();
    // The sheet window; null before buildSheet() or once its parent window has deleted it.
    QDialog* sheet() const { return sheet_; }
    // Shows the sheet as a window-modal dialog on `parentWindow`'s window and returns at once.
    void beginSheet(QWidget* parentWindow);

    // Checks that kubectl answers, then lists the namespaces and, once they arrive, resources.
    void checkAvailabilityAndLoadNamespaces();
    // Lists the resources of the chosen kind in the typed namespace; nothing while it is empty.
    void refreshResources();
    // The action of the kind pop-up and the namespace box.
    void kindOrNamespaceChanged();
    // Lists the containers of a pod, when the kind pop-up shows pods.
    void loadContainers(const QString& podName);
    // Asks for a kubeconfig file; a chosen one replaces the field's text and checks again.
    void chooseKubeconfig();
    // Ends the sheet and hands the target to onConnect; nothing when no row is selected.
    void connect();
    // Ends the sheet without connecting.
    void cancel();

    // The state the listings fill.
    const QStringList& namespaces() const { return namespaces_; }
    const std::vector<K8sListedItem>& resources() const { return model_.resources(); }
    const std::vector<K8sListedItem>& containers() const { return containers_; }

    // The controls (null before buildSheet()).
    QLineEdit* kubeconfigField() const { return kubeconfigField_; }
    QComboBox* namespaceCombo() const { return namespaceCombo_; }
    QComboBox* kindPopup() const { return kindPopup_; }
    QTableView* table() const { return table_; }
    QComboBox* containerPopup() const { return containerPopup_; }
    QLabel* containerLabel() const { return containerLabel_; }
    QCheckBox* allReplicasCheck() const { return allReplicasCheck_; }
    K8sStatusLabel* statusLabel() const { return statusLabel_; }
    QPushButton* connectButton() const { return connectButton_; }
    QProgressBar* spinner() const { return spinner_; }

    // Listings asked for whose results have not reached the GUI thread yet.
    int pendingListingsForTest() const { return pendingListings_; }
    // How many listing results arrived after their dialog was gone, process-wide.
    static int droppedResultsForTest();

  private:
    // Why a kubectl call came to nothing, as the engine said it.
    struct Failure {
        int code = 0;  // ox_k8s_last_failure
        QString message;
    };
    struct Availability {
        bool available = false;
        Failure availabilityFailure;
        QStringList namespaces;
        Failure namespacesFailure;
    };
    struct ResourceListing {
        K8sKind kind = K8sKind::pod;
        QString namespaceName;
        std::vector<K8sListedItem> items;
        Failure failure;
    };
    struct ContainerListing {
        QString podName;
        std::vector<K8sListedItem> items;
    };

    // Layout.
    void makeControls();
    QLayout* makeChoiceGrid();
    QLayout* makeOptionsRow();
    QLayout* makeBottomRow();
    void wireControls();

    // The failure of the last ox_k8s_* call on the calling thread.
    static Failure lastFailure();

    // Runs `work` on the queue, unless this dialog is gone before it starts, and `apply` with its
    // result on the GUI thread, unless this dialog is gone by then.
    template <typename Result>
    void submit(std::function<Result()> work, void (K8sConnectDialog::*apply)(Result));

    void applyAvailability(Availability result);
    void applyResources(ResourceListing result);
    void applyContainers(ContainerListing result);
    void namespaceChosen();
    void tableSelectionChanged();

    K8sKind selectedKind() const;
    // The namespace the box names: a listed one's own name when the box shows it as listed (its
    // text shows it escaped), else the text as typed.
    QString chosenNamespace() const;
    int selectedRow() const;
    QString selectedContainer(const QString& podName) const;
    void setBusy(bool busy);
    void updateConnectEnabled();
    void endSheet(int result);

    // Owns the sheet until a parent window takes it; a QPointer because that window deletes it
    // with itself. The controls below are the sheet's children and valid while `sheet_` is set.
    QPointer<QDialog> sheet_;
    QLineEdit* kubeconfigField_ = nullptr;
    QComboBox* namespaceCombo_ = nullptr;
    QComboBox* kindPopup_ = nullptr;
    QTableView* table_ = nullptr;
    QComboBox* containerPopup_ = nullptr;
    QLabel* containerLabel_ = nullptr;
    QCheckBox* allReplicasCheck_ = nullptr;
    K8sStatusLabel* statusLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;

    QStringList namespaces_;
    K8sResourceModel model_;  // the listed resources, the table's rows
    std::vector<K8sListedItem> containers_;
    // The pod `containers_` were listed for, so that a listing for an earlier selection is never
    // taken for the selected pod's.
    QString containersPod_;
    // A namespace was chosen during this turn of the event loop.
    bool namespaceChoiceSeen_ = false;

    SerialQueue queue_;
    int pendingListings_ = 0;
    // Cleared when the dialog goes, for the work still queued, which may not touch the dialog.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    static std::atomic<int> droppedResults_;
};
