// The window and its journal: cards written through the device are committed,
// come back after an end without a save, and are saved on the way out.
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>

#include "LongestStall.h"
#include "StationHarness.h"
#include "core/Texts.h"
#include "journal/Journal.h"
#include "journal/ui/JournalDialog.h"
#include "settings/SettingsLocation.h"
#include "station/JournalLink.h"

namespace {

const char* const kWritten = "1B 72 70 1C";

class JournalLinkTest : public StationTest {
 protected:
  // A window as the next start of the program makes it, on the same journal.
  void Restart() {
    StationConfig config = Config();
    const std::string lists = lists_.path().toStdString();
    // The journal reads the saved lists back at start, before the seam below.
    config.listFolder = [lists] { return std::filesystem::path(lists); };
    form = std::make_unique<TForm1>(config);
    auto recorder = std::make_unique<RecordingPrompts>();
    prompts = recorder.get();
    form->SetPrompts(std::move(recorder));
    form->SetCardListFolder(lists_.path().toStdString());
    // The journal opens, and the list comes back, once the event loop runs.
    QCoreApplication::processEvents();
  }

  void WriteCard(const char* text) {
    Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(text);
    const int beeps = prompts->beeps;
    Find<QPushButton>(*form, "BitBtn3")->click();
    Reply(kWritten);
    ASSERT_TRUE(Eventually([&] { return prompts->beeps == beeps + 1; }, "the card to be counted"));
  }

  QTemporaryDir lists_;
};

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs statements on a journal file through a connection of its own, as
// another program would.
void OnFile(const fs::path& file, const std::function<void(QSqlQuery&)>& work) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
    db.setDatabaseName(QString::fromStdString(file.string()));
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    work(query);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("outside"));
}

// The station as a fresh user starts it: the folder of its settings and
// journal is not there yet.
class FirstStartTest : public JournalLinkTest {
 protected:
  // A window on config, its start-up boxes recorded.
  void Start(const StationConfig& config) {
    form = std::make_unique<TForm1>(config);
    auto recorder = std::make_unique<RecordingPrompts>();
    prompts = recorder.get();
    form->SetPrompts(std::move(recorder));
    form->SetCardListFolder(lists_.path().toStdString());
    QCoreApplication::processEvents();
  }
  StationConfig ConfigIn(const fs::path& folder) {
    StationConfig config = Config();
    config.journalFolder = folder;
    config.settingsPath = folder / "VavizEvu.ini";
    return config;
  }
  void PressWrite() { Find<QPushButton>(*form, "BitBtn3")->click(); }
  fs::path Home() const { return fs::path(journalDir_.path().toStdString()) / "home"; }
};

TEST_F(FirstStartTest, MakesItsFolderAndWritesAtOnce) {
  const mode_t oldMask = ::umask(022);
  const fs::path folder = Home() / ".config" / "cardstation";
  Start(ConfigIn(folder));
  ::umask(oldMask);
  EXPECT_TRUE(prompts->messages.empty() && prompts->errors.empty());
  ASSERT_NE(form->journal(), nullptr);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(Home() / ".config"), 0700u);
  EXPECT_EQ(ModeOf(folder / "cards.db"), 0600u) << "readable by this user alone, whatever the umask";

  OpenPort();
  TickTracks(true, false);
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("31"));
  PressWrite();
  Reply(kWritten);
  ASSERT_TRUE(Eventually([&] { return prompts->beeps == 1; }, "the card to be counted"));
  EXPECT_EQ(form->journalLink().WithJournal([](journal::Journal& j) { return j.Cards({}); }).size(), 1);
}

// Wherever the settings end up (a program folder that takes no file, or a
// FIFO under the settings file's name, send them to the user's folder), the
// journal beside them opens on the first start.
TEST_F(FirstStartTest, EveryPlaceOfTheSettingsGetsAnOpenJournal) {
  const fs::path readOnly = ::geteuid() == 0 ? fs::path("/proc") : fs::path(lists_.path().toStdString()) / "ro";
  if (readOnly != "/proc") {
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const fs::path withFifo = Home() / "program";
  fs::create_directories(withFifo);
  ASSERT_EQ(::mkfifo((withFifo / "VavizEvu.ini").c_str(), 0600), 0);
  for (const fs::path& program : {readOnly, withFifo}) {
    const fs::path home = Home() / ("user-of-" + program.filename().string());
    const fs::path settings = settings::ChooseSettingsPath({program, "", home});
    ASSERT_EQ(settings, home / ".config" / "cardstation" / "VavizEvu.ini") << program;
    Start(ConfigIn(settings.parent_path()));
    EXPECT_NE(form->journal(), nullptr) << program;
    EXPECT_TRUE(prompts->messages.empty()) << program;
  }
  if (readOnly != "/proc") fs::permissions(readOnly, fs::perms::owner_all);
}

// Whatever keeps the journal shut, the operator reads why in Chinese, once at
// start and again at every 写卡, and no card is armed.
TEST_F(FirstStartTest, JournalThatCannotBeOpenedRefusesWritingWithItsReason) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& folder, StationConfig& config)> prepare;
    const char* cause;
  };
  const Row rows[] = {
      {"a folder under its name", [](const fs::path& f, StationConfig&) { fs::create_directories(f / "cards.db"); },
       "：这是一个文件夹，不是文件。写卡已停用，请检查该文件夹的权限。"},
      {"not a database",
       [](const fs::path& f, StationConfig&) {
         fs::create_directories(f);
         std::ofstream(f / "cards.db") << std::string(4096, 'x');
       },
       "：文件已损坏或不是写卡记录。"},
      {"written by a newer program",
       [](const fs::path& f, StationConfig&) {
         fs::create_directories(f);
         journal::Journal::OpenSqlite(QString::fromStdString((f / "cards.db").string()));
         OnFile(f / "cards.db",
                [](QSqlQuery& q) { ASSERT_TRUE(q.exec(QStringLiteral("UPDATE journal_schema SET version = 99"))); });
       },
       "由更新版本的程序写入（格式版本 99）"},
      {"a server address with a bad port",
       [](const fs::path&, StationConfig& config) {
         config.database = "postgresql://station:secret@dbhost:99999/cards";
       },
       " 中 [Journal] 的 Database 不是可用的 PostgreSQL 地址（端口号无效）"},
  };
  int round = 0;
  for (const Row& row : rows) {
    const fs::path folder = Home() / std::to_string(++round);
    StationConfig config = ConfigIn(folder);
    row.prepare(folder, config);
    Start(config);
    ASSERT_EQ(prompts->messages.size(), 1u) << row.name;
    const QString reason = prompts->messages[0];
    EXPECT_TRUE(reason.contains(QString::fromUtf8(row.cause))) << row.name << ": " << reason.toStdString();
    EXPECT_FALSE(reason.contains(QStringLiteral("无法连接"))) << row.name;
    EXPECT_FALSE(reason.contains(QStringLiteral("secret"))) << row.name << ": the password stays out";
    for (const char* english : {"journal", "Cannot", "SELECT", "schema", "URI", "driver"}) {
      EXPECT_FALSE(reason.contains(QLatin1String(english))) << row.name << ": " << reason.toStdString();
    }

    OpenPort();
    TickTracks(true, false);
    Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("41"));
    PressWrite();
    ASSERT_EQ(prompts->messages.size(), 2u) << row.name;
    EXPECT_EQ(prompts->messages[1], reason) << row.name;
    EXPECT_EQ(Find<QLabel>(*form, "st1")->accessibleName(), QStringLiteral("★提示信息★:"))
        << row.name << ": nothing armed";
    Find<QToolButton>(*form, "ToolButton6")->click();
  }
}

// The journal opens once the event loop runs, or for a shown window once it
// has been drawn. A 写卡 pressed before that waits for the open, so no card
// goes out before the journal has decided.
TEST_F(FirstStartTest, WriteBeforeTheOpenWaitsForIt) {
  struct Row {
    const char* folder;
    bool blocked;
    bool shownUndrawn;
  };
  for (const Row& row : {Row{"fine", false, false}, Row{"blocked", true, false}, Row{"shown", false, true}}) {
    const fs::path folder = Home() / row.folder;
    fs::create_directories(Home());
    if (row.blocked) std::ofstream(folder) << "in the way";
    form = std::make_unique<TForm1>(ConfigIn(folder));
    auto recorder = std::make_unique<RecordingPrompts>();
    prompts = recorder.get();
    form->SetPrompts(std::move(recorder));
    if (row.shownUndrawn) {
      form->setUpdatesEnabled(false);
      form->show();
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      EXPECT_FALSE(fs::exists(folder / "cards.db")) << row.folder << ": opened before the window was drawn";
    }
    OpenPort();
    TickTracks(true, false);
    Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("41"));
    device.ClearReceived();
    PressWrite();
    if (row.blocked) {
      EXPECT_EQ(prompts->messages.size(), 2u) << "the open's failure, then the refusal";
      EXPECT_EQ(Find<QLabel>(*form, "st1")->accessibleName(), QStringLiteral("★提示信息★:")) << "nothing armed";
    } else {
      EXPECT_TRUE(prompts->messages.empty()) << row.folder;
      EXPECT_TRUE(Received("1B 74 34 31 1D 1B 5C")) << row.folder << ": sent once the journal was open";
      const auto held = form->journalLink().WithJournal([](journal::Journal& j) { return j.OpenReservations(); });
      ASSERT_EQ(held.size(), 1) << row.folder;
      EXPECT_EQ(held[0].number.text, "41") << row.folder;
    }
    Find<QToolButton>(*form, "ToolButton6")->click();
  }
}

// A plain file where the journal's folder belongs keeps the journal shut
// until it is taken away.
class BlockedJournalTest : public FirstStartTest {
 protected:
  void SetUp() override {
    FirstStartTest::SetUp();
    fs::create_directories(Home());
    std::ofstream(Blocker()) << "in the way";
    Start(ConfigIn(Blocker()));
  }
  fs::path Blocker() const { return Home() / "cardstation"; }
};

TEST_F(BlockedJournalTest, OpensAtTheNextWriteWithTheCardsReadMeanwhile) {
  ASSERT_EQ(form->journal(), nullptr);
  OpenPort();
  TickTracks(true, false);
  Find<QPushButton>(*form, "BitBtn1")->click();
  Reply("1B 73 35 35 3F 1C");
  ASSERT_TRUE(Eventually([&] { return Panel(2) == QString::fromUtf8(station::kReadsKept); }, "the kept read said"));
  Reply("1B 73 36 36 3F 1C");
  ASSERT_TRUE(Eventually([&] { return Track2() == "66"; }, "the second read"));
  EXPECT_NE(Panel(2), QString::fromUtf8(station::kReadsKept)) << "said once";

  fs::remove(Blocker());
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("71"));
  PressWrite();
  ASSERT_NE(form->journal(), nullptr);
  EXPECT_EQ(Panel(2), QString::fromUtf8(station::kJournalBack));
  Reply(kWritten);
  ASSERT_TRUE(Eventually([&] { return prompts->beeps == 1; }, "the card to be counted"));
  ASSERT_EQ(form->journalLink().WithJournal([](journal::Journal& j) { return j.Cards({}); }).size(), 1);
  EXPECT_EQ(form->journalLink().WithJournal([](journal::Journal& j) { return j.Cards({}); })[0].track2->text, "71");
  const QList<journal::ReadCardRow> reads =
      form->journalLink().WithJournal([](journal::Journal& j) { return j.ReadCards({}); });
  ASSERT_EQ(reads.size(), 2);
  EXPECT_EQ(reads[1].track2, "55") << "oldest last";
  EXPECT_EQ(reads[0].track2, "66");
  EXPECT_FALSE(Find<QTimer>(*form, "JournalRetryTimer")->isActive());
}

TEST_F(BlockedJournalTest, OpensWhileIdle) {
  auto* retry = Find<QTimer>(*form, "JournalRetryTimer");
  ASSERT_TRUE(retry->isActive());
  retry->setInterval(10);
  retry->start();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->journal(), nullptr) << "still blocked";
  fs::remove(Blocker());
  ASSERT_TRUE(Eventually([&] { return form->journal() != nullptr; }, "the journal to open"));
  EXPECT_EQ(Panel(2), QString::fromUtf8(station::kJournalBack));
  EXPECT_EQ(prompts->messages.size(), 1u) << "only the start's box";
}

TEST_F(FirstStartTest, JournalFileThatGoesBadIsNamedInTheOperatorsWords) {
  const fs::path folder = Home() / ".config" / "cardstation";
  Start(ConfigIn(folder));
  ASSERT_NE(form->journal(), nullptr);
  const QString damaged = QStringLiteral("写卡记录 %1 已损坏。请退出程序，将该文件改名保存后重新启动程序。")
                              .arg(QString::fromStdString((folder / "cards.db").string()));
  OpenPort();
  TickTracks(true, false);
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("51"));
  PressWrite();
  // The table of written cards goes while the card is on the writer.
  OnFile(folder / "cards.db", [](QSqlQuery& q) { ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE written_card"))); });
  Reply(kWritten);
  ASSERT_TRUE(Eventually([&] { return !prompts->messages.empty(); }, "the card that could not be kept"));
  EXPECT_EQ(prompts->messages[0], QString::fromUtf8(station::kWriteNotJournaled) + damaged);

  // The next 写卡 is refused before a card is armed.
  PressWrite();
  ASSERT_EQ(prompts->messages.size(), 2u);
  EXPECT_EQ(prompts->messages[1], damaged);
}

TEST_F(FirstStartTest, LocalFileThatFailsAtReservationIsNotCalledAConnection) {
  const fs::path folder = Home() / ".config" / "cardstation";
  Start(ConfigIn(folder));
  ASSERT_NE(form->journal(), nullptr);
  OpenPort();
  TickTracks(true, false);
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("61"));
  OnFile(folder / "cards.db", [](QSqlQuery& q) { ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE card_number"))); });
  device.ClearReceived();
  PressWrite();
  ASSERT_TRUE(Eventually([&] { return !prompts->messages.empty(); }, "the refusal"));
  const QString text = prompts->messages[0];
  EXPECT_TRUE(text.contains(QString::fromStdString((folder / "cards.db").string()))) << text.toStdString();
  EXPECT_FALSE(text.startsWith(QString::fromUtf8(station::kJournalUnreachable))) << text.toStdString();
}

TEST_F(JournalLinkTest, UnsavedCardsComeBackAtStartAndAreSavedOnClose) {
  Restart();
  EXPECT_NE(Panel(2), QStringLiteral("已恢复上次未保存的 0 条写卡记录。"));
  OpenPort();
  TickTracks(true, false);
  WriteCard("11");
  WriteCard("12");
  ASSERT_NE(form->journal(), nullptr);
  EXPECT_EQ(form->journalLink().WithJournal([](journal::Journal& j) { return j.Cards({}); }).size(), 2);

  Restart();  // as after a crash: nothing was saved
  EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("磁道1卡号:11"), QStringLiteral("磁道1卡号:12")}));
  EXPECT_EQ(Panel(2), QStringLiteral("已恢复上次未保存的 2 条写卡记录。"));

  form->close();
  EXPECT_TRUE(LogLines().isEmpty()) << "closing saved the list";
  EXPECT_EQ(QDir(lists_.path()).entryList({QStringLiteral("*.txt")}).size(), 1);
  Restart();
  EXPECT_TRUE(LogLines().isEmpty()) << "a saved card does not come back";
}

// A continuous run on the local journal, and another program that takes the
// journal's file away from it in the middle.
// Another program's connection holding the journal's file with BEGIN
// EXCLUSIVE while it lives, or until released.
class OtherProgramsLock {
 public:
  explicit OtherProgramsLock(const fs::path& file)
      : db_(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"))) {
    db_.setDatabaseName(QString::fromStdString(file.string()));
    held_ = db_.open() && QSqlQuery(db_).exec(QStringLiteral("BEGIN EXCLUSIVE"));
  }
  OtherProgramsLock(const OtherProgramsLock&) = delete;
  OtherProgramsLock& operator=(const OtherProgramsLock&) = delete;
  ~OtherProgramsLock() {
    if (held_) Release();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
  }
  bool held() const { return held_; }
  bool Release() {
    held_ = false;
    return QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
  }

 private:
  QSqlDatabase db_;
  bool held_ = false;
};

class JournalFaultTest : public JournalLinkTest {
 protected:
  void StartRun(const char* first) {
    OpenPort();
    TickTracks(true, false);
    Find<QCheckBox>(*form, "TK2AutoIncCheckBox")->setChecked(true);
    Find<QLineEdit>(*form, "TK2StepEdit")->setText(QStringLiteral("1"));
    Find<QLineEdit>(*form, "WriteCountEdit")->setText(QStringLiteral("9"));
    Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QString::fromLatin1(first));
    Find<QPushButton>(*form, "BitBtn3")->click();
  }
  // One card written by the device; true when the station counted it.
  bool Written() {
    const int beeps = prompts->beeps;
    const std::size_t messages = prompts->messages.size();
    Reply(kWritten);
    EXPECT_TRUE(
        Eventually([&] { return prompts->beeps > beeps || prompts->messages.size() > messages; }, "the card judged"));
    return prompts->beeps > beeps;
  }
  fs::path File() const { return fs::path(journalDir_.path().toStdString()) / "cards.db"; }
  std::multiset<std::string> JournalNumbers() {
    auto journal = journal::Journal::OpenSqlite(QString::fromStdString(File().string()));
    std::multiset<std::string> numbers;
    for (const journal::CardRow& row : journal->Cards({})) numbers.insert(row.track2->text);
    return numbers;
  }
};

// Locked past the busy timeout while a card is on the writer: the window keeps
// answering, the card the device wrote is kept and journaled once the lock is
// gone, and its number never goes out again.
TEST_F(JournalFaultTest, LockedMidRunThenReleased) {
  StartRun("0001");
  ASSERT_TRUE(Written());
  LongestStall stall;
  {
    OtherProgramsLock lock(File());
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(Written()) << "0002 cannot be journaled";
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_TRUE(prompts->messages[0].startsWith(QString::fromUtf8(station::kWriteNotJournaled)))
        << prompts->messages[0].toStdString();
    EXPECT_TRUE(prompts->messages[0].contains(QStringLiteral("正被其他程序占用")))
        << prompts->messages[0].toStdString();
    EXPECT_EQ(Track2(), "0003") << "the field moves on past the written card";
    EXPECT_TRUE(fs::exists(File().string() + ".outbox")) << "kept beside the journal";
    ASSERT_TRUE(lock.Release());
  }
  EXPECT_LT(stall.Ms(), 1000) << "the window kept answering";

  Find<QPushButton>(*form, "BitBtn3")->click();
  EXPECT_EQ(Panel(2), QString::fromUtf8(station::kJournalBack));
  EXPECT_FALSE(fs::exists(File().string() + ".outbox"));
  ASSERT_TRUE(Written());
  EXPECT_EQ(JournalNumbers(), (std::multiset<std::string>{"0001", "0002", "0003"}));
  EXPECT_EQ(LogLines(), (QStringList{QStringLiteral("磁道1卡号:0001"), QStringLiteral("磁道1卡号:0002"),
                                     QStringLiteral("磁道1卡号:0003")}));
}

// A card's reservation and record end within milliseconds: panel 2 never
// shows the wait note for them, so it does not flicker at every card.
TEST_F(JournalFaultTest, QuickJournalCallsLeaveThePanelAlone) {
  struct WaitPainted : QObject {
    const QLabel* panel = nullptr;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      painted =
          painted || (event->type() == QEvent::Paint && panel->text() == QString::fromUtf8(station::kJournalWait));
      return false;
    }
  } watch;
  form->show();
  watch.panel = Find<QLabel>(*form, "MainStatusBarPanel2");
  Find<QLabel>(*form, "MainStatusBarPanel2")->installEventFilter(&watch);
  StartRun("0001");
  ASSERT_TRUE(Written());
  ASSERT_TRUE(Written());
  EXPECT_FALSE(watch.painted);
}

// While a commit waits for a file another program has locked, the event loop
// runs: a 50 ms timer keeps ticking, a queued call (as a paint or an
// accessibility read is) runs while panel 2 says why, and a press made
// meanwhile reaches the session only once the wait is over.
TEST_F(JournalFaultTest, WindowAnswersWhileACommitWaits) {
  StartRun("0001");
  ASSERT_TRUE(Written());
  LongestStall stall;
  const QString waitText = QString::fromUtf8(station::kJournalWait);
  bool pressed = false;
  bool openAfterPress = false;
  bool queuedRanDuringWait = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (pressed || Panel(2) != waitText) return;
    pressed = true;
    QMetaObject::invokeMethod(
        form.get(), [&] { queuedRanDuringWait = Panel(2) == waitText; }, Qt::QueuedConnection);
    Find<QToolButton>(*form, "ToolButton6")->click();  // 端口关闭
    openAfterPress = form->port().Open();
  });
  watch.start(20);
  {
    OtherProgramsLock lock(File());
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(Written()) << "0002 cannot be journaled";
    ASSERT_TRUE(pressed) << "panel 2 said the wait";
    EXPECT_TRUE(queuedRanDuringWait);
    EXPECT_TRUE(openAfterPress) << "the press is held while the call waits";
    EXPECT_TRUE(Eventually([&] { return !form->port().Open(); }, "the held press"));
    ASSERT_TRUE(lock.Release());
  }
  EXPECT_LT(stall.Ms(), 1000) << "the window kept answering";
}

// The journal's file deleted or replaced under the program: nothing goes into
// a file nobody can see, writing stops with the file named, and the card the
// device wrote waits beside it.
TEST_F(JournalFaultTest, DeletedOrReplacedMidRunStopsWriting) {
  for (const bool replace : {false, true}) {
    Restart();
    for (const char* part : {"", "-wal", "-shm", ".outbox"}) fs::remove(File().string() + part);
    Restart();
    StartRun(replace ? "0201" : "0101");
    ASSERT_TRUE(Written());
    for (const char* part : {"", "-wal", "-shm"}) fs::remove(File().string() + part);
    if (replace) journal::Journal::OpenSqlite(QString::fromStdString(File().string()));
    prompts->messages.clear();
    EXPECT_FALSE(Written());
    const QString replaced = QStringLiteral("写卡记录文件 %1 已被删除或替换，写卡已停止。请恢复该文件或重新启动程序。")
                                 .arg(QString::fromStdString(File().string()));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0], QString::fromUtf8(station::kWriteNotJournaled) + replaced);
    EXPECT_TRUE(fs::exists(File().string() + ".outbox"));
    Find<QPushButton>(*form, "BitBtn3")->click();
    ASSERT_EQ(prompts->messages.size(), 2u) << "refused before a card is armed";
    EXPECT_EQ(prompts->messages[1], replaced);
    if (replace) {
      EXPECT_TRUE(JournalNumbers().empty()) << "nothing went into the new file";
    }
    Find<QToolButton>(*form, "ToolButton6")->click();
  }
}

// The journal's file and WAL deleted in mid-run, then 退出: the cards the lost
// WAL held and the card written after are all journaled at the next start.
// With the outbox gone too, the saved list alone brings the numbers back, the
// operator is told, and the duplicate guard asks about them again.
TEST_F(JournalFaultTest, DeletedThenClosedComesBackFromTheStationAndItsList) {
  const auto removeJournal = [&](bool outboxToo) {
    for (const char* part : {"", "-wal", "-shm", ".outbox"}) {
      if (outboxToo || std::string_view(part) != ".outbox") fs::remove(File().string() + part);
    }
  };
  Restart();
  StartRun("0301");
  ASSERT_TRUE(Written());
  ASSERT_TRUE(Written());
  removeJournal(false);
  EXPECT_FALSE(Written()) << "0303 cannot be journaled";
  form->close();
  ASSERT_EQ(QDir(lists_.path()).entryList({QStringLiteral("*.txt")}).size(), 1u) << "the list was saved";
  form.reset();
  const std::multiset<std::string> all{"0301", "0302", "0303"};
  Restart();
  EXPECT_EQ(form->journal()->Cards({}).size(), 3) << "each card once";
  form.reset();
  EXPECT_EQ(JournalNumbers(), all);

  removeJournal(true);
  Restart();
  ASSERT_TRUE(Eventually([&] { return !prompts->messages.empty(); }, "the operator told"));
  EXPECT_EQ(prompts->messages[0], QString::fromUtf8(station::kJournalIncomplete) +
                                      QString::fromUtf8(station::kListsRestoredBefore) + QStringLiteral("3") +
                                      QString::fromUtf8(station::kListsRestoredAfter));
  EXPECT_TRUE(LogLines().isEmpty()) << "saved cards are not listed again";
  OpenPort();
  TickTracks(true, false);
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText(QStringLiteral("0302"));
  Find<QPushButton>(*form, "BitBtn3")->click();
  EXPECT_EQ(prompts->questions.size(), 1u) << "0302 is known as written";
  form.reset();
  EXPECT_EQ(JournalNumbers(), all);
}

// The file and its folder made read-only mid-run (and immutable, where this
// user may), then writable again: no number reaches two cards, the window
// answers, and every card the device wrote is journaled in the end.
TEST_F(JournalFaultTest, ReadOnlyMidRunThenWritable) {
  const fs::path folder = File().parent_path();
  const auto chattr = [&](const char* flag) {
    const std::string file = "'" + File().string() + "'";
    return std::system(("chattr " + std::string(flag) + " " + file + " " + file + "-wal 2>/dev/null").c_str()) == 0;
  };
  Restart();
  const bool immutable = chattr("+i");
  if (immutable) {
    EXPECT_TRUE(chattr("-i"));
  }
  for (const bool frozen : {false, true}) {
    if (frozen && !immutable) continue;
    Restart();
    for (const char* part : {"", "-wal", "-shm", ".outbox"}) fs::remove(File().string() + part);
    Restart();
    StartRun(frozen ? "0501" : "0401");
    ASSERT_TRUE(Written());
    LongestStall stall;
    fs::permissions(File(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (frozen) {
      ASSERT_TRUE(chattr("+i"));
    }
    prompts->messages.clear();
    // Every card the device writes counts, journaled or kept.
    int written = 1;
    bool stopped = false;
    while (written < 4 && !stopped) {
      stopped = !Written();
      ++written;
    }
    for (const QString& message : prompts->messages) {
      EXPECT_TRUE(message.startsWith(QString::fromUtf8(station::kWriteNotJournaled))) << message.toStdString();
    }
    if (frozen) {
      EXPECT_TRUE(chattr("-i"));
    }
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_LT(stall.Ms(), 5000) << "the window answered within the bound";
    if (stopped) {
      // Writing stopped with the card kept; the next 写卡 puts it in first.
      Find<QPushButton>(*form, "BitBtn3")->click();
      ASSERT_TRUE(Written());
      ++written;
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < written; ++i) expected.insert((frozen ? "050" : "040") + std::to_string(i + 1));
    form.reset();
    EXPECT_EQ(JournalNumbers(), expected);
  }
}

TEST_F(JournalLinkTest, WrittenNumberIsAskedAboutThroughTheWindow) {
  OpenPort();
  TickTracks(true, false);
  WriteCard("21");
  prompts->answer = false;
  device.ClearReceived();
  Find<QPushButton>(*form, "BitBtn3")->click();
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_TRUE(prompts->questions[0].startsWith(QStringLiteral("卡号 21（磁道2）已于 ")));
  Find<QToolButton>(*form, "ToolButton4")->click();
  EXPECT_TRUE(Received("1B6A")) << "否 sent nothing";
}

TEST_F(JournalLinkTest, GuardSwitchedOffRewritesOwnNumbersButAsksAboutOthers) {
  StationConfig config = Config();
  config.duplicateCheck = false;
  form = std::make_unique<TForm1>(config);
  auto recorder = std::make_unique<RecordingPrompts>();
  prompts = recorder.get();
  form->SetPrompts(std::move(recorder));
  OpenPort();
  TickTracks(true, false);
  WriteCard("31");
  WriteCard("31");
  EXPECT_TRUE(prompts->questions.empty());
  ASSERT_TRUE(form->journalLink()
                  .WithJournal([](journal::Journal& j) {
                    return j.Reserve(QStringLiteral("other"), {{2, "32"}});
                  })
                  .isEmpty());
  Find<QPlainTextEdit>(*form, "Track2Memo")->setPlainText("32");
  Find<QPushButton>(*form, "BitBtn3")->click();
  EXPECT_EQ(prompts->questions.size(), 1u);
}

TEST_F(JournalLinkTest, RecordButtonOpensTheJournalDialog) {
  EXPECT_EQ(Find<QToolButton>(*form, "ToolButton9")->accessibleName(), QStringLiteral("记录"));
  Find<QToolButton>(*form, "ToolButton9")->click();
  ASSERT_NE(form->journalDialog(), nullptr);
  EXPECT_TRUE(form->journalDialog()->isVisible());
  EXPECT_FALSE(form->journalDialog()->isModal());
  EXPECT_EQ(form->journalDialog()->windowTitle(), QStringLiteral("写卡记录"));
}

}  // namespace
