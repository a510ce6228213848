// The Kubernetes connect dialog against a fake kubectl: the listings it runs off the GUI thread,
// what their results do to the controls, and the target it hands over.

#include "app/k8s/k8s_connect_dialog.h"

#include "app/k8s/k8s_status_label.h"
#include "app/support/feedback.h"
#include "engine/fake_kubectl.h"
#include "tests/app/app_test_support.h"
#include "tests/app/scoped_environment.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// Answers from files in its folder: "namespaces" for the namespace listing, "<noun>-<namespace>"
// for a listing of that noun ("pod-shop" for the pods table, "pods-shop" for the pod lines the
// container listing reads). A listing of a noun writes its process id to "running-<noun>" and
// waits while a file "hold-<noun>" exists. With "no-client", kubectl fails as it does on a broken
// kubeconfig; with "no-cluster", its listings fail as they do when the cluster is out of reach:
// its logger's lines first, what went wrong last.
constexpr const char* kFakeKubectl = R"(record_args "$@"
case "$1" in --kubeconfig=*) shift ;; esac
case "$1" in
  version)
    if [ -f "$d/no-client" ]; then echo 'error: error loading config file' >&2; exit 1; fi
    echo 'Client Version: v1.30.0' ;;
  get)
    echo $$ > "$d/running-$2"
    while [ -f "$d/hold-$2" ]; do sleep 0.01; done
    if [ -f "$d/no-cluster" ]; then
      for i in 1 2; do
        echo 'E1217 08:39:37.831180    3492 memcache.go:265] "Unhandled Error" err="couldn'"'"'t get current server API group list: i/o timeout"' >&2
      done
      echo 'Unable to connect to the server: i/o timeout' >&2; exit 1
    fi
    if [ "$2" = namespaces ]; then cat "$d/namespaces"; else cat "$d/$2-$4"; fi 2>/dev/null
    exit 0 ;;
esac)";

class K8sConnectDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_.install(kFakeKubectl);
        parent_.resize(800, 600);
        parent_.show();
        dialog_ = std::make_unique<K8sConnectDialog>();
        dialog_->onConnect = [this](const K8sTarget& target) { targets_.push_back(target); };
    }

    void TearDown() override {
        for (const char* noun : {"namespaces", "pod", "pods", "deployment"}) release(noun);
        // Every listing settles before the fake kubectl goes, so none spills into the next test.
        if (dialog_) {
            EXPECT_TRUE(settle());
        }
    }

    // The caller's order: build, show on a window, look at the cluster.
    void open() {
        dialog_->buildSheet();
        modelTester_ = std::make_unique<QAbstractItemModelTester>(
            dialog_->table()->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        dialog_->beginSheet(&parent_);
        dialog_->checkAvailabilityAndLoadNamespaces();
    }

    bool settle() {
        return processEventsUntil([this] { return dialog_->pendingListingsForTest() == 0; });
    }

    void serve(const std::string& name, const std::string& bytes) { fake_.write(name, bytes); }
    void hold(const std::string& noun) { fake_.write("hold-" + noun, ""); }
    void release(const std::string& noun) {
        std::error_code ignored;
        std::filesystem::remove(fake_.file("hold-" + noun), ignored);
    }

    // How many times kubectl was asked to list `noun`.
    int listingsOf(const std::string& noun) const {
        const std::vector<std::string> args = fake_.recordedArgs();
        int count = 0;
        for (size_t i = 1; i < args.size(); ++i) count += args[i - 1] == "get" && args[i] == noun;
        return count;
    }

    void chooseKind(K8sKind kind) {
        dialog_->kindPopup()->setCurrentIndex(kind.rawValue());
        emit dialog_->kindPopup()->activated(kind.rawValue());
    }

    QStringList rowNames() const {
        QStringList names;
        for (const K8sListedItem& item : dialog_->resources()) names << item.name;
        return names;
    }

    QString status() const { return dialog_->statusLabel()->text(); }

    // Whether the status label shows its whole text in the room the sheet gives it: every
    // character on some line, no line wider than the label, the label tall enough for them all.
    static void expectShownWhole(K8sStatusLabel& label) {
        ASSERT_TRUE(processEventsUntil([&] { return label.isVisible() && label.width() > 0; }));
        label.window()->layout()->activate();
        const QStringList lines = label.shownLines();
        EXPECT_EQ(lines.join(QString()).toStdString(), label.text().toStdString());
        const QRect room = label.contentsRect();
        for (const QString& line : lines) {
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line.trimmed()), room.width())
                << line.toStdString();
        }
        EXPECT_GE(room.height(), lines.size() * label.fontMetrics().height())
            << lines.size() << " lines";
    }

    // What a tool tip `tip` shows: Qt reads a tip that looks as if it might be rich text as HTML.
    static std::string shownAsToolTip(const QString& tip) {
        if (!Qt::mightBeRichText(tip)) return tip.toStdString();
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText().toStdString();
    }

    QStringList containerTitles() const {
        QStringList titles;
        for (int i = 0; i < dialog_->containerPopup()->count(); ++i) {
            titles << dialog_->containerPopup()->itemText(i);
        }
        return titles;
    }

    ombrix::test::FakeKubectl fake_;
    QWidget parent_;
    std::unique_ptr<K8sConnectDialog> dialog_;
    std::unique_ptr<QAbstractItemModelTester> modelTester_;
    std::vector<K8sTarget> targets_;
};

}  // namespace

TEST_F(K8sConnectDialogTest, BuildsAWindowModalSheetWithNothingToConnectYet) {
    dialog_->buildSheet();
    ASSERT_NE(dialog_->sheet(), nullptr);
    EXPECT_EQ(dialog_->sheet()->size(), QSize(560, 520));
    QStringList titles;
    for (int i = 0; i < dialog_->kindPopup()->count(); ++i) {
        titles << dialog_->kindPopup()->itemText(i);
    }
    EXPECT_EQ(titles, (QStringList{"Pods", "Deployments", "StatefulSets", "DaemonSets", "Jobs",
                                   "CronJobs", "Services"}));
    EXPECT_FALSE(dialog_->connectButton()->isEnabled());
    EXPECT_TRUE(dialog_->allReplicasCheck()->isHidden());
    EXPECT_TRUE(dialog_->containerPopup()->isHidden());
    EXPECT_TRUE(dialog_->containerLabel()->isHidden());
    EXPECT_TRUE(dialog_->spinner()->isHidden());

    dialog_->beginSheet(&parent_);
    EXPECT_TRUE(dialog_->sheet()->isVisible());
    EXPECT_EQ(dialog_->sheet()->parentWidget(), &parent_);
    EXPECT_EQ(dialog_->sheet()->windowModality(), Qt::WindowModal);
}

TEST_F(K8sConnectDialogTest, ListsNamespacesThenTheResourcesOfTheNamespaceInTheBox) {
    serve("namespaces", "namespace/default\nnamespace/shop\n");
    serve("pod-default", "web-1\tRunning\nweb-2\tPending\n");
    serve("pod-shop", "cart-1\tRunning\n");
    const struct {
        const char* name;
        QString typed;
        QString listed;
        QStringList rows;
        const char* status;
    } cases[] = {
        {"empty box takes the first namespace", "", "default", {"web-1", "web-2"}, "2 pods"},
        {"typed namespace stays", "shop", "shop", {"cart-1"}, "1 pod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_ = std::make_unique<K8sConnectDialog>();
        dialog_->buildSheet();
        dialog_->namespaceCombo()->setEditText(c.typed);
        dialog_->checkAvailabilityAndLoadNamespaces();
        EXPECT_EQ(status(), "Checking cluster…");
        EXPECT_FALSE(dialog_->spinner()->isHidden());
        ASSERT_TRUE(settle());
        EXPECT_EQ(dialog_->namespaces(), (QStringList{"default", "shop"}));
        EXPECT_EQ(dialog_->namespaceCombo()->count(), 2);
        EXPECT_EQ(dialog_->namespaceCombo()->currentText(), c.listed);
        EXPECT_EQ(rowNames(), c.rows);
        EXPECT_EQ(status().toStdString(), c.status);
        EXPECT_TRUE(dialog_->spinner()->isHidden());
        EXPECT_FALSE(dialog_->connectButton()->isEnabled());
    }
}

TEST_F(K8sConnectDialogTest, WithoutListableNamespacesATypedOneStillLists) {
    serve("namespaces", "");
    serve("pod-shop", "cart-1\tRunning\n");
    open();
    ASSERT_TRUE(settle());
    const QString rbacHint = "No namespaces listed (RBAC?) — type one to continue.";
    EXPECT_EQ(status(), rbacHint);

    // Nothing to list in while the box is empty, so Refresh and a kind change do nothing.
    dialog_->refreshResources();
    chooseKind(K8sKind::job);
    EXPECT_EQ(status(), rbacHint);
    EXPECT_TRUE(dialog_->spinner()->isHidden());
    EXPECT_EQ(dialog_->pendingListingsForTest(), 0);

    chooseKind(K8sKind::pod);
    dialog_->namespaceCombo()->setFocus();
    QTest::keyClicks(dialog_->namespaceCombo(), "shop");
    QTest::keyClick(dialog_->namespaceCombo(), Qt::Key_Return);
    EXPECT_EQ(status(), "Loading pods…");
    ASSERT_TRUE(settle());
    EXPECT_EQ(rowNames(), QStringList{"cart-1"});
    EXPECT_EQ(status().toStdString(), "1 pod");
    EXPECT_EQ(listingsOf("pod"), 1);
    EXPECT_EQ(dialog_->namespaceCombo()->count(), 0);  // a typed namespace is not added
}

TEST_F(K8sConnectDialogTest, ChoosingANamespaceListsItsResourcesOnce) {
    serve("namespaces", "namespace/default\nnamespace/shop\n");
    serve("pod-shop", "cart-1\tRunning\n");
    serve("pod-default", "web-1\tRunning\n");
    open();
    ASSERT_TRUE(settle());
    ASSERT_EQ(listingsOf("pod"), 1);

    // Typing "sh" completes to "shop"; Return then both activates the box and presses Return.
    QComboBox* box = dialog_->namespaceCombo();
    box->lineEdit()->clear();
    box->setFocus();
    QTest::keyClicks(box, "sh");
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(settle());
    EXPECT_EQ(box->currentText(), "shop");
    EXPECT_EQ(rowNames(), QStringList{"cart-1"});
    EXPECT_EQ(listingsOf("pod"), 2);

    box->setCurrentIndex(0);  // a pick from the list
    emit box->activated(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rowNames(), QStringList{"web-1"});
    EXPECT_EQ(listingsOf("pod"), 3);
}

// Only a kubectl the shell cannot find is "not found"; one that runs and fails says why.
TEST_F(K8sConnectDialogTest, KubectlThatDoesNotAnswerKeepsTheNamespacesListedBefore) {
    const struct {
        const char* name;
        bool onPath;
        QString status;
    } cases[] = {
        {"missing", false, "kubectl not found — install it and ensure it's on your PATH."},
        {"failing", true, "kubectl did not answer with this configuration — hover for its reason."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_ = std::make_unique<K8sConnectDialog>();
        serve("namespaces", "namespace/default\n");
        open();
        ASSERT_TRUE(settle());
        ASSERT_EQ(dialog_->namespaceCombo()->count(), 1);

        // Choosing a kubeconfig checks again with it; this time kubectl does not answer.
        serve("no-client", "");
        ombrix::test::TempDir nowhere;
        ScopedEnvironment environment;
        if (!c.onPath) environment.set("PATH", QByteArray::fromStdString(nowhere.file("")));
        const QString kubeconfig = QString::fromStdString(fake_.file("it's a bundle.yml"));
        QString asked;
        const Feedback::FileDialogAction previous =
            Feedback::setFileDialog([&](const FileDialogRequest& request) {
                asked = request.message;
                return QStringList{kubeconfig};
            });
        dialog_->chooseKubeconfig();
        Feedback::setFileDialog(previous);
        EXPECT_EQ(asked, "Choose a kubeconfig file");
        EXPECT_EQ(dialog_->kubeconfigField()->text(), kubeconfig);
        ASSERT_TRUE(settle());
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(dialog_->spinner()->isHidden());
        EXPECT_EQ(dialog_->namespaces(), QStringList{"default"});
        EXPECT_EQ(dialog_->namespaceCombo()->count(), 1);
        const std::vector<std::string> args = fake_.recordedArgs();
        EXPECT_EQ(std::find(args.begin(), args.end(), "--kubeconfig=" + kubeconfig.toStdString()) !=
                      args.end(),
                  c.onPath);
        std::filesystem::remove(fake_.file("no-client"));
    }
}

// Each status is the sheet's own short text, shown whole however narrow its room; why kubectl came
// to nothing, in kubectl's words, is the status's tool tip.
TEST_F(K8sConnectDialogTest, EachStatusIsShownWholeWithKubectlsReasonAsItsToolTip) {
    const QString unreachable =
        "kubectl exited with status 1: Unable to connect to the server: i/o timeout";
    const QString rbacHint = "No namespaces listed (RBAC?) — type one to continue.";
    // A DNS label as long as Kubernetes allows: a word wider than the status's room.
    const QString longNamespace = QString(63, u'n');
    const struct {
        const char* name;
        bool onPath;
        const char* file;  // served empty to the fake kubectl, or none
        QString typedNamespace;
        QString status;
        QString toolTip;
    } cases[] = {
        {"kubectl missing",
         false,
         nullptr,
         {},
         "kubectl not found — install it and ensure it's on your PATH.",
         "kubectl not found on the PATH"},
        {"kubectl failing",
         true,
         "no-client",
         {},
         "kubectl did not answer with this configuration — hover for its reason.",
         "kubectl exited with status 1: error: error loading config file"},
        {"no namespace listable", true, "namespaces", {}, rbacHint, {}},
        {"cluster out of reach", true, "no-cluster", {}, rbacHint, unreachable},
        {"resources listed", true, "namespaces", "shop", "2 pods", {}},
        {"no resources", true, "namespaces", "empty", "No pods in ‘empty’ (or no access).", {}},
        {"no resources in a namespace named with a control",
         true,
         "namespaces",
         "rtl\u202Eempty",
         "No pods in ‘rtl\\u202eempty’ (or no access).",
         {}},
        {"no resources, cluster out of reach", true, "no-cluster", "shop",
         "No pods in ‘shop’ (or no access).", unreachable},
        {"long namespace",
         true,
         "namespaces",
         longNamespace,
         "No pods in ‘" + longNamespace + "’ (or no access).",
         {}},
    };
    serve("pod-shop", "web-1\tRunning\nweb-2\tPending\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file) serve(c.file, "");
        ombrix::test::TempDir nowhere;
        ScopedEnvironment environment;
        if (!c.onPath) environment.set("PATH", QByteArray::fromStdString(nowhere.file("")));
        dialog_ = std::make_unique<K8sConnectDialog>();
        open();
        ASSERT_TRUE(settle());
        if (!c.typedNamespace.isEmpty()) {
            dialog_->namespaceCombo()->setEditText(c.typedNamespace);
            dialog_->refreshResources();
            ASSERT_TRUE(settle());
        }
        EXPECT_EQ(status().toStdString(), c.status.toStdString());
        EXPECT_EQ(shownAsToolTip(dialog_->statusLabel()->toolTip()), c.toolTip.toStdString());
        expectShownWhole(*dialog_->statusLabel());
        EXPECT_TRUE(dialog_->spinner()->isHidden());
        if (c.file) std::filesystem::remove(fake_.file(c.file));
    }
}

TEST_F(K8sConnectDialogTest, ALongReasonIsTheWholeToolTipOfAShortStatus) {
    const std::string reason = "Unable to connect to the server: " + std::string(200, 'x') + " end";
    fake_.install(
        "[ \"$1\" = version ] && exec echo 'Client Version: v1'\n"
        "echo '" +
        reason + "' >&2; exit 1");
    open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(status().toStdString(), "No namespaces listed (RBAC?) — type one to continue.");
    EXPECT_EQ(shownAsToolTip(dialog_->statusLabel()->toolTip()),
              "kubectl exited with status 1: " + reason);
    expectShownWhole(*dialog_->statusLabel());
}

TEST_F(K8sConnectDialogTest, EmptyListingSaysWhatAndWhereItLooked) {
    serve("namespaces", "namespace/shop\n");
    open();
    ASSERT_TRUE(settle());
    chooseKind(K8sKind::statefulSet);
    EXPECT_EQ(status(), "Loading statefulsets…");
    EXPECT_FALSE(dialog_->spinner()->isHidden());
    ASSERT_TRUE(settle());
    EXPECT_EQ(status(), "No statefulsets in ‘shop’ (or no access).");
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(dialog_->spinner()->isHidden());
}

TEST_F(K8sConnectDialogTest, AllReplicasIsOfferedAndHandedOverForControllersOnly) {
    serve("namespaces", "namespace/shop\n");
    for (const char* noun : {"pod", "deployment", "daemonset", "job"}) {
        serve(std::string(noun) + "-shop", "api\t2/3 ready\n");
    }
    open();
    ASSERT_TRUE(settle());
    const struct {
        K8sKind kind;
        bool offered;
        const char* status;
    } cases[] = {
        {K8sKind::deployment, true, "1 deployment"},
        {K8sKind::daemonSet, true, "1 daemonset"},
        // A ticked box left over from a controller counts for nothing.
        {K8sKind::job, false, "1 job"},
        {K8sKind::pod, false, "1 pod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.title().toStdString());
        chooseKind(c.kind);
        ASSERT_TRUE(settle());
        EXPECT_EQ(status().toStdString(), c.status);
        EXPECT_EQ(dialog_->allReplicasCheck()->isHidden(), !c.offered);
        EXPECT_TRUE(dialog_->containerPopup()->isHidden());
        dialog_->allReplicasCheck()->setChecked(true);
        dialog_->table()->selectRow(0);
        ASSERT_TRUE(dialog_->connectButton()->isEnabled());
        targets_.clear();
        dialog_->connect();
        ASSERT_EQ(targets_.size(), 1u);
        EXPECT_EQ(targets_[0].kind, c.kind);
        EXPECT_EQ(targets_[0].resourceName, "api");
        EXPECT_EQ(targets_[0].namespaceName, "shop");
        EXPECT_EQ(targets_[0].allReplicas, c.offered);
        EXPECT_TRUE(targets_[0].container.isEmpty());
    }
}

TEST_F(K8sConnectDialogTest, ContainersAreOfferedOnlyForAPodWithSeveral) {
    serve("namespaces", "namespace/shop\n");
    serve("pod-shop", "solo\tRunning\nweb-1\tRunning\n");
    serve("pods-shop", "solo\tRunning\tapp\t\nweb-1\tRunning\tapp\tinit-db\n");
    open();
    ASSERT_TRUE(settle());
    const struct {
        const char* pod;
        QStringList titles;
        int chosen;
        QString container;
    } cases[] = {
        {"web-1", {"app", "init-db (init)"}, 1, "init-db"},
        {"solo", {"app"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pod);
        dialog_->table()->selectRow(static_cast<int>(rowNames().indexOf(c.pod)));
        ASSERT_TRUE(settle());
        EXPECT_EQ(containerTitles(), c.titles);
        const bool offered = c.titles.size() > 1;
        EXPECT_EQ(dialog_->containerPopup()->isHidden(), !offered);
        EXPECT_EQ(dialog_->containerLabel()->isHidden(), !offered);
        dialog_->containerPopup()->setCurrentIndex(c.chosen);
        targets_.clear();
        dialog_->connect();
        ASSERT_EQ(targets_.size(), 1u);
        EXPECT_EQ(targets_[0].resourceName, c.pod);
        EXPECT_EQ(targets_[0].container, c.container);
    }

    // A refresh forgets the containers and hides their controls again.
    dialog_->table()->selectRow(static_cast<int>(rowNames().indexOf("web-1")));
    ASSERT_TRUE(settle());
    ASSERT_FALSE(dialog_->containerPopup()->isHidden());
    dialog_->refreshResources();
    EXPECT_TRUE(dialog_->containers().empty());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(dialog_->containerPopup()->isHidden());
    EXPECT_TRUE(dialog_->containerLabel()->isHidden());
}

// The containers shown while the next pod's listing runs belong to the pod selected before;
// connecting then must not send one of them for the newly selected pod.
TEST_F(K8sConnectDialogTest, ContainersOfThePreviousPodAreNotUsedForTheSelectedOne) {
    serve("namespaces", "namespace/shop\n");
    serve("pod-shop", "web-1\tRunning\nweb-2\tRunning\n");
    serve("pods-shop", "web-1\tRunning\tapp,sidecar\t\nweb-2\tRunning\tmain,proxy,audit\t\n");
    open();
    ASSERT_TRUE(settle());
    dialog_->table()->selectRow(0);
    ASSERT_TRUE(settle());
    ASSERT_EQ(containerTitles(), (QStringList{"app", "sidecar"}));

    hold("pods");
    dialog_->table()->selectRow(1);
    dialog_->containerPopup()->setCurrentIndex(1);
    dialog_->connect();
    ASSERT_EQ(targets_.size(), 1u);
    EXPECT_EQ(targets_[0].resourceName, "web-2");
    EXPECT_TRUE(targets_[0].container.isEmpty());

    release("pods");
    ASSERT_TRUE(settle());
    EXPECT_EQ(containerTitles(), (QStringList{"main", "proxy", "audit"}));
}

// Tool tips show kubectl's names as they are: read as markup, they would hide text, load a local
// file or show a live link.
TEST_F(K8sConnectDialogTest, NamesKubectlListsAreNeverReadAsMarkup) {
    const std::string markup =
        R"(<b>bold</b> <img src="file:///etc/x.png"> <a href="http://e">link</a> a&lt;b)";
    serve("namespaces", "namespace/" + markup + "\nnamespace/default\n");
    serve("pod-default", markup + "\tRunning\n");
    serve("pods-default", markup + "\tRunning\t" + markup + ",app\t\n");
    open();
    ASSERT_TRUE(settle());
    dialog_->namespaceCombo()->setEditText("default");
    dialog_->refreshResources();
    ASSERT_TRUE(settle());
    dialog_->table()->selectRow(0);
    ASSERT_TRUE(settle());
    const QModelIndex resource = dialog_->table()->model()->index(0, K8sResourceModel::NameColumn);
    const struct {
        const char* name;
        QVariant toolTip;
    } places[] = {
        {"namespace", dialog_->namespaceCombo()->itemData(0, Qt::ToolTipRole)},
        {"resource", resource.data(Qt::ToolTipRole)},
        {"container", dialog_->containerPopup()->itemData(0, Qt::ToolTipRole)},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_EQ(shownAsToolTip(place.toolTip.toString()), markup);
    }
}

// A name kubectl lists reads in the table's cell and in the container pop-up as its tool tip shows
// it: a control character or a mark that turns the direction of text as its escape, never raw
// (a raw ESC draws a box, a raw override shows the rest of the name backwards). The target still
// carries the names as they are.
TEST_F(K8sConnectDialogTest, NamesKubectlListsShowTheirControlCharactersEscaped) {
    const std::string pod = "esc\033[31mred-2";
    const std::string reversed = "rtl\u202Egol-1";
    serve("namespaces", "namespace/default\n");
    serve("pod-default", pod + "\tRunning\n" + reversed + "\tRunning\n");
    serve("pods-default", pod + "\tRunning\tapp\u2067x\u2069,side\001car\t\n");
    open();
    ASSERT_TRUE(settle());
    dialog_->table()->selectRow(0);
    ASSERT_TRUE(settle());
    const QString shown[] = {QStringLiteral("esc\\x1b[31mred-2"),
                             QStringLiteral("rtl\\u202egol-1")};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex cell =
            dialog_->table()->model()->index(row, K8sResourceModel::NameColumn);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString().toStdString(), shown[row].toStdString());
        EXPECT_EQ(shownAsToolTip(cell.data(Qt::ToolTipRole).toString()), shown[row].toStdString());
    }
    EXPECT_EQ(containerTitles().join(u'|').toStdString(), "app\\u2067x\\u2069|side\\x01car");

    dialog_->connect();
    ASSERT_EQ(targets_.size(), 1u);
    EXPECT_EQ(targets_[0].resourceName.toStdString(), pod);
    EXPECT_EQ(targets_[0].container, QStringLiteral("app\u2067x\u2069"));
}

// A listed namespace reads in the box's list and, once chosen, in its field as names are shown (a
// raw override would show "ns" + U+202E + "rev" as "nsver"), while kubectl is given its own name.
// A name typed into the field is used as typed.
TEST_F(K8sConnectDialogTest, NamespacesShowTheirControlCharactersEscapedAndReachKubectlAsTheyAre) {
    const QString reversed = QStringLiteral("ns\u202Erev");
    const std::string shown = "ns\\u202erev";
    serve("namespaces", "namespace/" + reversed.toStdString() + "\nnamespace/shop\n");
    serve("pod-" + reversed.toStdString(), "web-1\tRunning\n");
    serve("pod-shop", "cart-1\tRunning\n");
    open();
    ASSERT_TRUE(settle());
    QComboBox* box = dialog_->namespaceCombo();
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0).toStdString(), shown);
    EXPECT_EQ(box->itemText(1), QStringLiteral("shop"));
    EXPECT_EQ(shownAsToolTip(box->itemData(0, Qt::ToolTipRole).toString()), shown);
    EXPECT_EQ(dialog_->namespaces(), (QStringList{reversed, QStringLiteral("shop")}));

    const auto connectsIn = [&](const QString& rows) {
        EXPECT_TRUE(settle());
        EXPECT_EQ(rowNames().join(u','), rows);
        dialog_->table()->selectRow(0);
        EXPECT_TRUE(settle());
        targets_.clear();
        dialog_->connect();
        return targets_.size() == 1 ? targets_[0].namespaceName.toStdString() : "(none)";
    };
    // The first listed namespace fills the empty field.
    EXPECT_EQ(box->lineEdit()->text().toStdString(), shown);
    EXPECT_EQ(connectsIn(QStringLiteral("web-1")), reversed.toStdString());

    // Picked from the list, away and back.
    for (const int index : {1, 0}) {
        box->setCurrentIndex(index);
        emit box->activated(index);
        EXPECT_EQ(connectsIn(index == 0 ? QStringLiteral("web-1") : QStringLiteral("cart-1")),
                  (index == 0 ? reversed : QStringLiteral("shop")).toStdString());
    }
    EXPECT_EQ(box->lineEdit()->text().toStdString(), shown);

    // Typed (the override pasted), the name stays as it is written, in the field and for kubectl.
    box->lineEdit()->clear();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("ns"));
    box->lineEdit()->insert(QStringLiteral("\u202E"));
    QTest::keyClicks(box, QStringLiteral("rev"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->lineEdit()->text(), reversed);
    EXPECT_EQ(connectsIn(QStringLiteral("web-1")), reversed.toStdString());
    EXPECT_EQ(box->count(), 2) << "a typed namespace is not added";
}

// Why kubectl failed is shown in its own words, whole, as plain text: never read as markup, without
// the escapes that colour a terminal, other control characters escaped as names are.
TEST_F(K8sConnectDialogTest, KubectlsReasonIsShownAsItIs) {
    fake_.install(
        "[ \"$1\" = version ] && exec echo 'Client Version: v1'\n"
        "[ \"$2\" = namespaces ] && exec echo namespace/shop\n"
        "cat \"$d/stderr\" >&2; exit 1");
    const std::string markup =
        R"(error: <b>bold</b> <img src="file:///etc/x.png"> <a href="http://e">link</a>)";
    std::string accented = "-x";
    for (int i = 0; i < 300; ++i) accented += "\u00e9";
    const struct {
        const char* name;
        std::string standardError;
        std::string typedNamespace;
        std::string shown;
    } cases[] = {
        {"markup", markup, "shop", "kubectl exited with status 1: " + markup},
        {"terminal escapes and other controls",
         "\033[31merror:\033[0m you\tmust be logged in\007 \033]0;TITLE\007\n", "shop",
         "kubectl exited with status 1: error: you\\tmust be logged in\\x07"},
        // Longer than any buffer a message is usually read into.
        {"a long refusal naming the namespace typed", "", accented,
         "refused the name \"" + accented +
             "\": kubectl would take a name beginning with \"-\" for an option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("stderr", c.standardError);
        dialog_ = std::make_unique<K8sConnectDialog>();
        open();
        ASSERT_TRUE(settle());
        dialog_->namespaceCombo()->setEditText(QString::fromStdString(c.typedNamespace));
        dialog_->refreshResources();
        ASSERT_TRUE(settle());
        EXPECT_EQ(shownAsToolTip(dialog_->statusLabel()->toolTip()), c.shown);
    }
}

// The pods of one workload differ only at the end of long names: every list elides in the middle,
// and each name shows whole when hovered.
TEST_F(K8sConnectDialogTest, LongNamesAreElidedInTheirMiddleAndShownWholeOnHover) {
    const QString prefix = "payments-processing-europe-west-production-blue-canary1-7d9f8b6c5-";
    const QStringList pods{prefix + "x2x9z", prefix + "k4q7m"};
    const QString longNamespace = "payments-processing-europe-west-production-blue";
    const QStringList containers{"payments-processing-europe-west-worker",
                                 "payments-processing-europe-west-worker-sidecar"};
    serve("namespaces", "namespace/" + longNamespace.toStdString() + "\nnamespace/default\n");
    serve("pod-" + longNamespace.toStdString(),
          (pods[0] + "\tRunning\n" + pods[1] + "\tRunning\n").toStdString());
    serve("pods-" + longNamespace.toStdString(),
          (pods[0] + "\tRunning\t" + containers.join(',') + "\t\n").toStdString());
    open();
    ASSERT_TRUE(settle());
    ASSERT_EQ(rowNames(), pods);
    dialog_->table()->selectRow(0);
    ASSERT_TRUE(settle());

    QTableView* table = dialog_->table();
    ASSERT_TRUE(processEventsUntil([&] { return table->isVisible(); }));
    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    EXPECT_GT(table->fontMetrics().horizontalAdvance(pods[0]), table->columnWidth(0))
        << "the names must not fit for the test to show anything";
    for (int row = 0; row < pods.size(); ++row) {
        SCOPED_TRACE(row);
        const QModelIndex cell = table->model()->index(row, K8sResourceModel::NameColumn);
        const QPoint at = table->visualRect(cell).center();
        QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(table->viewport(), &hover);
        EXPECT_EQ(shownAsToolTip(QToolTip::text()), pods[row].toStdString());
    }
    QToolTip::hideText();

    const struct {
        const char* name;
        QComboBox* box;
        QStringList items;
    } lists[] = {
        {"namespaces", dialog_->namespaceCombo(), {longNamespace, "default"}},
        {"containers", dialog_->containerPopup(), containers},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        EXPECT_EQ(list.box->view()->textElideMode(), Qt::ElideMiddle);
        QStringList toolTips;
        for (int i = 0; i < list.box->count(); ++i) {
            toolTips << QString::fromStdString(
                shownAsToolTip(list.box->itemData(i, Qt::ToolTipRole).toString()));
        }
        EXPECT_EQ(toolTips.join(u'|').toStdString(), list.items.join(u'|').toStdString());
    }
}

TEST_F(K8sConnectDialogTest, ReturnAndDoubleClickConnectEscapeCancels) {
    serve("namespaces", "namespace/shop\n");
    serve("pod-shop", "web-1\tRunning\n");
    open();
    ASSERT_TRUE(settle());
    QDialog* sheet = dialog_->sheet();

    QTest::keyClick(sheet, Qt::Key_Return);  // no row selected yet
    EXPECT_TRUE(targets_.empty());
    EXPECT_TRUE(sheet->isVisible());

    dialog_->table()->selectRow(0);
    ASSERT_TRUE(settle());
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(targets_.size(), 1u);
    EXPECT_FALSE(sheet->isVisible());

    dialog_->beginSheet(&parent_);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(targets_.size(), 1u);
    EXPECT_FALSE(sheet->isVisible());

    dialog_->beginSheet(&parent_);
    QTableView* table = dialog_->table();
    const QPoint row = table->visualRect(table->model()->index(0, 0)).center();
    // A view takes a double click only on the row it saw pressed first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
    ASSERT_EQ(targets_.size(), 2u);
    EXPECT_EQ(targets_[1].resourceName, "web-1");
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(K8sConnectDialogTest, QuickRefreshesApplyInTheOrderTheyWereAsked) {
    serve("namespaces", "namespace/shop\n");
    serve("pod-shop", "web-1\tRunning\n");
    serve("deployment-shop", "api\t1/1 ready\nworker\t0/2 ready\n");
    hold("pod");
    open();
    // The namespace listing brings the pods listing, which waits; the deployments come after.
    ASSERT_TRUE(processEventsUntil([this] { return status() == "Loading pods…"; }));
    chooseKind(K8sKind::deployment);
    release("pod");
    ASSERT_TRUE(settle());
    EXPECT_EQ(rowNames(), (QStringList{"api", "worker"}));
    EXPECT_EQ(status(), "2 deployments");
    EXPECT_FALSE(dialog_->allReplicasCheck()->isHidden());
}

TEST_F(K8sConnectDialogTest, ResultAfterTheSheetEndedStillFillsTheControls) {
    serve("namespaces", "namespace/shop\n");
    serve("pod-shop", "web-1\tRunning\n");
    hold("namespaces");
    open();
    dialog_->cancel();
    EXPECT_FALSE(dialog_->sheet()->isVisible());
    release("namespaces");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(targets_.empty());
    EXPECT_EQ(dialog_->namespaceCombo()->currentText(), "shop");
    EXPECT_EQ(rowNames(), QStringList{"web-1"});
}

TEST_F(K8sConnectDialogTest, ResultForAGoneDialogOrSheetIsDropped) {
    serve("namespaces", "namespace/shop\n");
    hold("namespaces");
    // The window takes its sheet along when it goes; the result then finds no controls.
    auto* window = new QWidget();
    window->show();
    dialog_->buildSheet();
    dialog_->beginSheet(window);
    dialog_->checkAvailabilityAndLoadNamespaces();
    delete window;
    EXPECT_EQ(dialog_->sheet(), nullptr);
    release("namespaces");
    ASSERT_TRUE(settle());
    dialog_->refreshResources();  // no controls: nothing happens
    EXPECT_EQ(dialog_->pendingListingsForTest(), 0);

    dialog_->buildSheet();
    hold("namespaces");
    dialog_->checkAvailabilityAndLoadNamespaces();
    const int droppedBefore = K8sConnectDialog::droppedResultsForTest();
    dialog_.reset();
    release("namespaces");
    EXPECT_TRUE(processEventsUntil(
        [&] { return K8sConnectDialog::droppedResultsForTest() == droppedBefore + 1; }));
}

// The dialog is the caller of its listings: once it is gone nobody waits for them, so the kubectl
// running is ended and the ones queued behind it never start.
TEST_F(K8sConnectDialogTest, GoingAwayEndsTheListingItRunsAndStartsNoMore) {
    serve("namespaces", "namespace/shop\n");
    hold("namespaces");
    open();
    dialog_->namespaceCombo()->setEditText("shop");
    dialog_->refreshResources();  // queued behind the namespaces
    ASSERT_TRUE(ombrix::test::waitFor([&] { return !fake_.read("running-namespaces").empty(); }));
    const std::string listing = fake_.read("running-namespaces");
    ASSERT_TRUE(ombrix::test::processRunning(listing));

    const int droppedBefore = K8sConnectDialog::droppedResultsForTest();
    dialog_.reset();
    // Well before the listing would end on its own time limit.
    EXPECT_TRUE(ombrix::test::waitFor([&] { return !ombrix::test::processRunning(listing); },
                                      std::chrono::seconds(20)));
    release("namespaces");
    EXPECT_TRUE(processEventsUntil(
        [&] { return K8sConnectDialog::droppedResultsForTest() == droppedBefore + 2; }));
    EXPECT_EQ(listingsOf("pod"), 0);
}

TEST(K8sResourceModel, StatusColourFollowsWhatTheStatusSays) {
    using Tone = K8sResourceModel::StatusTone;
    const struct {
        const char* status;
        Tone tone;
    } cases[] = {
        {"Running", Tone::healthy},     {"2/3 ready", Tone::healthy},
        {"0/3 ready", Tone::healthy},  // a ready count is green whatever its numbers
        {"*/5 * * * *", Tone::healthy}, {"Completed", Tone::healthy},
        {"Pending", Tone::attention},   {"Failed", Tone::attention},
        {"running", Tone::neutral},  // whole texts, case and all
        {"Failed ", Tone::neutral},     {"Succeeded", Tone::neutral},
        {"ClusterIP", Tone::neutral},   {"", Tone::neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(K8sResourceModel::toneOfStatus(QString::fromUtf8(c.status)), c.tone);
    }

    K8sResourceModel model;
    QAbstractItemModelTester tester(&model);
    model.setResources({{"web-1", "Pending"}, {"api", "ClusterIP"}});
    const QPalette palette;
    EXPECT_EQ(model.index(0, 0).data().toString(), "web-1");
    EXPECT_EQ(model.index(0, 1).data().toString(), "Pending");
    EXPECT_EQ(model.index(0, 1).data(Qt::ForegroundRole).value<QColor>(),
              K8sResourceModel::colorOfTone(Tone::attention, palette));
    EXPECT_NE(K8sResourceModel::colorOfTone(Tone::healthy, palette),
              K8sResourceModel::colorOfTone(Tone::neutral, palette));
}

TEST(ItemCollector, CopiesWhatEachCallReportsAndSkipsCallsWithoutAName) {
    ItemCollector collector;
    {
        std::string name = "web-1";
        std::string detail = "init";
        ItemCollector::collectCallback(&collector, name.c_str(), detail.c_str());
        name.assign("xxxxx");  // the strings are only valid during the call
    }
    ItemCollector::collectCallback(&collector, "api", nullptr);
    ItemCollector::collectCallback(&collector, nullptr, "lost");
    ItemCollector::collectCallback(nullptr, "nowhere", "");
    EXPECT_EQ(collector.items, (std::vector<K8sListedItem>{{"web-1", "init"}, {"api", ""}}));
}
