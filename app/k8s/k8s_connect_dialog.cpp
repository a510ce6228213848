#include "app/k8s/k8s_connect_dialog.h"

#include "app/k8s/k8s_status_label.h"
#include "app/support/feedback.h"
#include "app/support/file_path.h"
#include "app/support/gui_thread.h"
#include "app/support/plain_text.h"
#include "app/support/system_font.h"
#include "engine/bridge/engine_bridge.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr int kSheetWidth = 560;
constexpr int kSheetHeight = 520;
constexpr int kMargin = 20;
constexpr int kRowHeight = 24;
constexpr int kKubeconfigMinWidth = 300;
constexpr int kNamespaceMinWidth = 180;
// The status line is as faint as a secondary label.
constexpr qreal kStatusAlpha = 0.5;
// ox_k8s_last_failure: the shell found no kubectl.
constexpr int kNotFound = 1;

QPushButton* makeButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Return belongs to Connect alone, whichever button has the focus.
    button->setAutoDefault(false);
    return button;
}

// The label of `control`'s row; its access key moves the focus to the control.
QLabel* makeRowLabel(const QString& text, QWidget* control) {
    auto* label = new QLabel(text, control->parentWidget());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(control);
    return label;
}

// Where a namespace item keeps the namespace's own name; its text shows the name escaped.
constexpr int kNameRole = Qt::UserRole;

// Adds an item `text` to `box` whose tool tip shows `shown` whole: the box's list elides long
// items in their middle.
void addItemWithToolTip(QComboBox& box, const QString& text, const QString& shown) {
    box.addItem(text);
    box.setItemData(box.count() - 1, PlainText::toolTip(shown), Qt::ToolTipRole);
}

// Calls one ox_k8s_list_* call (given as a function of the callback and its user value) and
// returns what it reported.
template <typename Call>
std::vector<K8sListedItem> collect(Call&& call) {
    ItemCollector collector;
    call(&ItemCollector::collectCallback, &collector);
    return std::move(collector.items);
}

}  // namespace

std::atomic<int> K8sConnectDialog::droppedResults_{0};

void ItemCollector::collectCallback(void* user, const char* name, const char* detail) {
    if (user == nullptr || name == nullptr) return;
    static_cast<ItemCollector*>(user)->items.push_back(
        {QString::fromUtf8(name), detail != nullptr ? QString::fromUtf8(detail) : QString()});
}

K8sConnectDialog::K8sConnectDialog(QObject* parent)
    : QObject(parent), queue_(QStringLiteral("ombrix.kubectl")) {}

K8sConnectDialog::~K8sConnectDialog() {
    // A listing waiting on a hung kubectl would otherwise hold its processes until it times out,
    // and keep the application from ending until then.
    alive_->store(false);
    ox_k8s_cancel_listings();
    delete sheet_.data();
}

int K8sConnectDialog::droppedResultsForTest() {
    return droppedResults_.load();
}

// ---- Building the sheet ------------------------------------------------------------------------

void K8sConnectDialog::buildSheet() {
    sheet_ = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet_->setWindowTitle(tr("Open Pod Logs"));
    makeControls();

    auto* title = new QLabel(tr("Open Pod Logs"), sheet_);
    title->setFont(systemFontOfSize(15, QFont::DemiBold));
    // The grid keeps its natural width instead of stretching to the sheet's edge.
    auto* gridRow = new QHBoxLayout();
    gridRow->addLayout(makeChoiceGrid());
    gridRow->addStretch(1);

    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);
    column->addWidget(title, 0, Qt::AlignLeft);
    column->addSpacing(16);
    column->addLayout(gridRow);
    column->addSpacing(14);
    column->addWidget(table_, 1);
    column->addSpacing(12);
    column->addLayout(makeOptionsRow());
    column->addSpacing(12);
    column->addLayout(makeBottomRow());
    sheet_->setFixedSize(kSheetWidth, kSheetHeight);

    // Tab follows the sheet's reading order rather than the order the controls were made in.
    QWidget* const order[] = {kubeconfigField_, chooseButton_, kindPopup_,      namespaceCombo_,
                              refreshButton_,   table_,        containerPopup_, allReplicasCheck_,
                              cancelButton_,    connectButton_};
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    wireControls();
    updateConnectEnabled();
}

void K8sConnectDialog::makeControls() {
    kubeconfigField_ = new QLineEdit(sheet_);
    kubeconfigField_->setPlaceholderText(tr("Default kubeconfig (~/.kube/config)"));
    kubeconfigField_->setToolTip(
        tr("Leave empty for your current context, or choose a kubeconfig file (e.g. a client "
           "bundle downloaded from your cluster)."));
    kubeconfigField_->setMinimumWidth(kKubeconfigMinWidth);

    kindPopup_ = new QComboBox(sheet_);
    for (const K8sKind kind : K8sKind::allCases()) kindPopup_->addItem(kind.title());
    kindPopup_->setToolTip(tr("Pods stream directly; controllers stream from their backing pods."));

    namespaceCombo_ = new QComboBox(sheet_);
    namespaceCombo_->setEditable(true);
    // A typed namespace is used as it stands; it never joins the listed ones.
    namespaceCombo_->setInsertPolicy(QComboBox::NoInsert);
    namespaceCombo_->lineEdit()->setPlaceholderText(tr("Namespace"));
    namespaceCombo_->setToolTip(
        tr("Type a namespace, or pick one from the list. Typing always works even when your RBAC "
           "forbids listing namespaces."));
    namespaceCombo_->setMinimumWidth(kNamespaceMinWidth);
    namespaceCombo_->view()->setTextElideMode(Qt::ElideMiddle);

    table_ = new QTableView(sheet_);
    table_->setModel(&model_);
    table_->horizontalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(K8sResourceModel::NameColumn,
                                                     QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(K8sResourceModel::StatusColumn,
                                                     QHeaderView::ResizeToContents);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    // The pods of one workload share a long prefix and differ in their last characters.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    containerLabel_ = new QLabel(tr("Conta&iner:"), sheet_);
    containerLabel_->hide();
    containerPopup_ = new QComboBox(sheet_);
    containerPopup_->setToolTip(tr("Which container's logs to stream (multi-container pods)."));
    containerPopup_->view()->setTextElideMode(Qt::ElideMiddle);
    containerPopup_->hide();
    containerLabel_->setBuddy(containerPopup_);
    allReplicasCheck_ = new QCheckBox(tr("&Stream all replicas (merged)"), sheet_);
    allReplicasCheck_->setToolTip(
        tr("Tail every backing pod at once. Lines are prefixed with [pod/name/container]."));
    allReplicasCheck_->hide();

    spinner_ = new QProgressBar(sheet_);
    spinner_->setRange(0, 0);  // a busy indicator
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 12);
    spinner_->hide();
    statusLabel_ = new K8sStatusLabel(sheet_);
    statusLabel_->setFont(systemFontOfSize(11));
    QPalette faint = statusLabel_->palette();
    QColor statusColor = faint.color(QPalette::WindowText);
    statusColor.setAlphaF(static_cast<float>(kStatusAlpha));
    faint.setColor(QPalette::WindowText, statusColor);
    statusLabel_->setPalette(faint);

    chooseButton_ = makeButton(tr("C&hoose…"), sheet_);
    refreshButton_ = makeButton(tr("&Refresh"), sheet_);
    cancelButton_ = makeButton(tr("&Cancel"), sheet_);
    connectButton_ = new QPushButton(tr("C&onnect"), sheet_);
    connectButton_->setDefault(true);
}

QLayout* K8sConnectDialog::makeChoiceGrid() {
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(10);
    grid->setHorizontalSpacing(8);
    grid->addWidget(makeRowLabel(tr("&Kubeconfig:"), kubeconfigField_), 0, 0);
    grid->addWidget(kubeconfigField_, 0, 1);
    grid->addWidget(chooseButton_, 0, 2);
    grid->addWidget(makeRowLabel(tr("&Type:"), kindPopup_), 1, 0);
    grid->addWidget(kindPopup_, 1, 1, Qt::AlignLeft);
    grid->addWidget(makeRowLabel(tr("&Namespace:"), namespaceCombo_), 2, 0);
    grid->addWidget(namespaceCombo_, 2, 1, Qt::AlignLeft);
    grid->addWidget(refreshButton_, 2, 2);
    return grid;
}

QLayout* K8sConnectDialog::makeOptionsRow() {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(containerLabel_);
    row->addWidget(containerPopup_);
    row->addWidget(allReplicasCheck_);
    row->addStretch(1);
    return row;
}

QLayout* K8sConnectDialog::makeBottomRow() {
    auto* progress = new QHBoxLayout();
    progress->setSpacing(6);
    progress->addWidget(spinner_);
    progress->addWidget(statusLabel_, 1);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addLayout(progress, 1);
    row->addWidget(cancelButton_);
    row->addWidget(connectButton_);
    return row;
}

void K8sConnectDialog::wireControls() {
    QObject::connect(chooseButton_, &QPushButton::clicked, this,
                     &K8sConnectDialog::chooseKubeconfig);
    QObject::connect(refreshButton_, &QPushButton::clicked, this,
                     &K8sConnectDialog::refreshResources);
    // activated, unlike currentIndexChanged, comes only from the user, so filling the lists
    // starts no listing.
    QObject::connect(kindPopup_, &QComboBox::activated, this,
                     &K8sConnectDialog::kindOrNamespaceChanged);
    QObject::connect(namespaceCombo_, &QComboBox::activated, this,
                     &K8sConnectDialog::namespaceChosen);
    QObject::connect(namespaceCombo_->lineEdit(), &QLineEdit::returnPressed, this,
                     &K8sConnectDialog::namespaceChosen);
    QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &K8sConnectDialog::tableSelectionChanged);
    QObject::connect(table_, &QTableView::doubleClicked, this, &K8sConnectDialog::connect);
    QObject::connect(connectButton_, &QPushButton::clicked, this, &K8sConnectDialog::connect);
    QObject::connect(cancelButton_, &QPushButton::clicked, this, &K8sConnectDialog::cancel);
}

void K8sConnectDialog::beginSheet(QWidget* parentWindow) {
    if (!sheet_) return;
    if (parentWindow != nullptr) sheet_->setParent(parentWindow->window(), sheet_->windowFlags());
    sheet_->open();  // window-modal, returns at once
}

// ---- Listings ----------------------------------------------------------------------------------

K8sConnectDialog::Failure K8sConnectDialog::lastFailure() {
    Failure failure;
    failure.code = ox_k8s_last_failure();
    // The message is read whole (it may echo a long name): a cut could fall inside a character.
    QByteArray message(512, '\0');
    const int64_t length = ox_k8s_last_error(message.data(), size_t(message.size()));
    if (length >= message.size()) {
        message.resize(qsizetype(length) + 1);
        ox_k8s_last_error(message.data(), size_t(message.size()));
    }
    if (length >= 0) failure.message = QString::fromUtf8(message.constData(), qsizetype(length));
    return failure;
}

template <typename Result>
void K8sConnectDialog::submit(std::function<Result()> work,
                              void (K8sConnectDialog::*apply)(Result)) {
    // Neither the work nor the hop keeps the dialog alive; the pointer is only read on the GUI
    // thread.
    ++pendingListings_;
    queue_.async([self = QPointer<K8sConnectDialog>(this), alive = alive_, work = std::move(work),
                  apply]() mutable {
        // Nobody is left to ask kubectl for; the hop below still drops the empty result.
        Result result = alive->load() ? work() : Result{};
        GuiThread::post([self = std::move(self), result = std::move(result), apply]() mutable {
            if (self) {
                --self->pendingListings_;
                (self.data()->*apply)(std::move(result));
            } else {
                droppedResults_.fetch_add(1);
            }
        });
    });
}

void K8sConnectDialog::checkAvailabilityAndLoadNamespaces() {
    if (!sheet_) return;
    setBusy(true);
    statusLabel_->setStatus(tr("Checking cluster…"));
    const std::string kubeconfig = kubeconfigField_->text().toStdString();
    submit<Availability>(
        [kubeconfig] {
            Availability result;
            result.available = ox_k8s_available(kubeconfig.c_str()) == 1;
            result.availabilityFailure = lastFailure();
            if (!result.available) return result;
            for (const K8sListedItem& item : collect([&](ox_list_callback cb, void*user) {
                     ox_k8s_list_namespaces(kubeconfig.c_str(), cb, user);
                 })) {
                result.namespaces.append(item.name);
            }
            result.namespacesFailure = lastFailure();
            return result;
        },
        &K8sConnectDialog::applyAvailability);
}

void K8sConnectDialog::applyAvailability(Availability result) {
    if (!sheet_) return;
    setBusy(false);
    if (!result.available) {
        // Only a kubectl the shell cannot find is missing; one that runs and fails says so, and
        // why in its tool tip.
        const Failure& failure = result.availabilityFailure;
        statusLabel_->setStatus(
            failure.code == kNotFound || failure.message.isEmpty()
                ? tr("kubectl not found — install it and ensure it's on your PATH.")
                : tr("kubectl did not answer with this configuration — hover for its reason."),
            failure.message);
        return;
    }
    namespaces_ = std::move(result.namespaces);
    // Replacing the items would also replace the text; a typed namespace stays.
    QString text = namespaceCombo_->currentText();
    if (text.isEmpty() && !namespaces_.isEmpty()) text = FilePath::display(namespaces_.first());
    namespaceCombo_->clear();
    // An item's text is what the box's field takes when it is chosen, so the field shows the name
    // as names are shown too; kubectl is given the item's own name (chosenNamespace()).
    for (const QString& name : namespaces_) {
        const QString shown = FilePath::display(name);
        addItemWithToolTip(*namespaceCombo_, shown, shown);
        namespaceCombo_->setItemData(namespaceCombo_->count() - 1, name, kNameRole);
    }
    namespaceCombo_->setCurrentIndex(namespaceCombo_->findText(text));
    namespaceCombo_->setEditText(text);
    if (namespaces_.isEmpty()) {
        statusLabel_->setStatus(tr("No namespaces listed (RBAC?) — type one to continue."),
                                result.namespacesFailure.message);
    } else {
        statusLabel_->setStatus(QString());
    }
    refreshResources();
}

void K8sConnectDialog::kindOrNamespaceChanged() {
    refreshResources();
}

void K8sConnectDialog::namespaceChosen() {
    // Return on a name the box has completed arrives twice, as the box's activation and as the
    // field's Return; one listing is enough.
    if (namespaceChoiceSeen_) return;
    namespaceChoiceSeen_ = true;
    GuiThread::post(this, [this] { namespaceChoiceSeen_ = false; });
    kindOrNamespaceChanged();
}

void K8sConnectDialog::refreshResources() {
    if (!sheet_) return;
    const QString namespaceName = chosenNamespace();
    if (namespaceName.isEmpty()) return;
    const K8sKind kind = selectedKind();
    statusLabel_->setStatus(tr("Loading %1…").arg(kind.title().toLower()));
    setBusy(true);
    model_.setResources({});
    containers_.clear();
    containersPod_.clear();
    updateConnectEnabled();
    const std::string kubeconfig = kubeconfigField_->text().toStdString();
    submit<ResourceListing>(
        [kubeconfig, kind, namespaceName] {
            const std::string ns = namespaceName.toStdString();
            ResourceListing listing{kind, namespaceName, {}, {}};
            listing.items = collect([&](ox_list_callback cb, void* user) {
                ox_k8s_list_resources(kubeconfig.c_str(), kind.rawValue(), ns.c_str(), cb, user);
            });
            listing.failure = lastFailure();
            return listing;
        },
        &K8sConnectDialog::applyResources);
}

void K8sConnectDialog::applyResources(ResourceListing result) {
    if (!sheet_) return;
    const QString noun = result.kind.title().toLower();
    const size_t count = result.items.size();
    model_.setResources(std::move(result.items));
    allReplicasCheck_->setVisible(result.kind.isController());
    containerLabel_->hide();
    containerPopup_->hide();
    if (count > 0) {
        statusLabel_->setStatus(QStringLiteral("%1 %2").arg(
            QLocale().toString(qulonglong(count)), count == 1 ? result.kind.singularNoun() : noun));
    } else {
        statusLabel_->setStatus(
            tr("No %1 in ‘%2’ (or no access).").arg(noun, FilePath::display(result.namespaceName)),
            result.failure.message);
    }
    setBusy(false);
    updateConnectEnabled();
}

void K8sConnectDialog::tableSelectionChanged() {
    updateConnectEnabled();
    const int row = selectedRow();
    if (row >= 0 && selectedKind() == K8sKind::pod) loadContainers(resources()[size_t(row)].name);
}

void K8sConnectDialog::loadContainers(const QString& podName) {
    if (!sheet_ || selectedKind() != K8sKind::pod) return;
    const std::string kubeconfig = kubeconfigField_->text().toStdString();
    const std::string ns = chosenNamespace().toStdString();
    submit<ContainerListing>(
        [kubeconfig, ns, podName] {
            const std::string pod = podName.toStdString();
            return ContainerListing{podName, collect([&](ox_list_callback cb, void* user) {
                                        ox_k8s_list_containers(kubeconfig.c_str(), ns.c_str(),
                                                               pod.c_str(), cb, user);
                                    })};
        },
        &K8sConnectDialog::applyContainers);
}

void K8sConnectDialog::applyContainers(ContainerListing result) {
    if (!sheet_) return;
    containers_ = std::move(result.items);
    containersPod_ = std::move(result.podName);
    containerPopup_->clear();
    // Connecting reads the chosen container's name from containers_, so its title may show the
    // name escaped, as names are shown.
    for (const K8sListedItem& container : containers_) {
        const QString shown = FilePath::display(container.name);
        const QString title =
            container.detail == QLatin1String("init") ? tr("%1 (init)").arg(shown) : shown;
        addItemWithToolTip(*containerPopup_, title, title);
    }
    const bool choice = containers_.size() >= 2;
    containerLabel_->setVisible(choice);
    containerPopup_->setVisible(choice);
}

// ---- Ending the sheet --------------------------------------------------------------------------

void K8sConnectDialog::chooseKubeconfig() {
    if (!sheet_) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::OpenFile;
    request.message = tr("Choose a kubeconfig file");
    request.window = sheet_;
    const QStringList chosen = Feedback::chooseFiles(request);
    if (chosen.isEmpty()) return;
    kubeconfigField_->setText(chosen.first());
    checkAvailabilityAndLoadNamespaces();
}

void K8sConnectDialog::connect() {
    if (!sheet_) return;
    const int row = selectedRow();
    if (row < 0) return;
    K8sTarget target;
    target.kubeconfig = kubeconfigField_->text();
    target.namespaceName = chosenNamespace();
    target.kind = selectedKind();
    target.resourceName = resources()[size_t(row)].name;
    target.container = selectedContainer(target.resourceName);
    target.allReplicas = target.kind.isController() && allReplicasCheck_->isChecked();
    endSheet(QDialog::Accepted);
    // A copy, so that a callback that lets go of this dialog still runs to its end.
    if (const auto callback = onConnect) callback(target);
}

void K8sConnectDialog::cancel() {
    if (!sheet_) return;
    endSheet(QDialog::Rejected);
}

void K8sConnectDialog::endSheet(int result) {
    sheet_->done(result);
}

// ---- Reading the controls ----------------------------------------------------------------------

K8sKind K8sConnectDialog::selectedKind() const {
    return K8sKind::fromRawValue(kindPopup_->currentIndex()).value_or(K8sKind::pod);
}

QString K8sConnectDialog::chosenNamespace() const {
    const QString text = namespaceCombo_->currentText();
    // A name shows escaped with a backslash, which no Kubernetes name holds: a text that shows a
    // listed namespace means that namespace.
    if (const int listed = namespaceCombo_->findText(text); listed >= 0) {
        return namespaceCombo_->itemData(listed, kNameRole).toString();
    }
    // Kubernetes names hold no blanks, so blanks around a typed namespace are slips.
    return text.trimmed();
}

int K8sConnectDialog::selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString K8sConnectDialog::selectedContainer(const QString& podName) const {
    // Only a choice among several, and only the one listed for this pod: a listing for the pod
    // selected before may still be what the pop-up shows.
    if (selectedKind() != K8sKind::pod || containers_.size() < 2 || containersPod_ != podName) {
        return {};
    }
    const int index = containerPopup_->currentIndex();
    if (index < 0 || size_t(index) >= containers_.size()) return {};
    return containers_[size_t(index)].name;
}

void K8sConnectDialog::setBusy(bool busy) {
    spinner_->setVisible(busy);
}

void K8sConnectDialog::updateConnectEnabled() {
    connectButton_->setEnabled(selectedRow() >= 0);
}
