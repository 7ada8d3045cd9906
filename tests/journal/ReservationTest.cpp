#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "JournalStores.h"
#include "journal/Journal.h"
#include "journal/PostgresUri.h"

namespace journal {
namespace {

const QString kA = QStringLiteral("counter-A");
const QString kB = QStringLiteral("counter-B");

WrittenCard Written(const QString& station, const QList<CardNumber>& numbers, const QString& key = {}) {
  WrittenCard card;
  card.station = station;
  card.kind = RunKind::continuous;
  card.key = key;
  for (const CardNumber& number : numbers) card.tracks.append(WrittenTrack{number.track, number.text, {}, 0});
  return card;
}

std::string NextNumber(const std::string& text) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08llu", std::stoull(text) + 1);
  return buffer;
}

std::string Step(int, const std::string& text) { return NextNumber(text); }

TEST_P(JournalOn, ReservationsFollowTheUniquenessRule) {
  auto journal = Open();
  const CardNumber a2{2, "0001"};
  const CardNumber a3{3, "9001"};
  const CardNumber free2{2, "0002"};
  EXPECT_TRUE(journal->Reserve(kA, {a2, a3}).isEmpty());
  EXPECT_TRUE(journal->Reserve(kA, {a2, a3}).isEmpty()) << "a failed card tried again keeps its numbers";
  EXPECT_TRUE(journal->Reserve(kB, {{3, "0001"}}).isEmpty()) << "tracks are apart";

  const QList<NumberHolder> taken = journal->Reserve(kB, {free2, a2});
  ASSERT_EQ(taken.size(), 1);
  EXPECT_EQ(taken[0].number, a2);
  EXPECT_EQ(taken[0].station, kA);
  EXPECT_EQ(taken[0].state, NumberState::reserved);
  EXPECT_FALSE(journal->Holder(free2)) << "a card's numbers are reserved all or none";

  journal->RecordWrittenCard(Written(kA, {a2, a3}));
  EXPECT_EQ(journal->Holder(a2)->state, NumberState::written);
  EXPECT_FALSE(journal->Reserve(kA, {a2}).isEmpty()) << "a written number is taken for its own station too";

  // A repeat the operator confirmed, then cancelled: the number is the
  // earlier card's again.
  EXPECT_TRUE(journal->Reserve(kB, {a2}, true).isEmpty());
  EXPECT_EQ(journal->Holder(a2)->station, kB);
  journal->CancelReservation(kB, {a2});
  EXPECT_EQ(journal->Holder(a2)->state, NumberState::written);
  EXPECT_EQ(journal->Holder(a2)->station, kA);

  EXPECT_TRUE(journal->Reserve(kB, {free2}).isEmpty());
  journal->CancelReservation(kA, {free2});
  EXPECT_TRUE(journal->Holder(free2)) << "only the holder cancels";
  journal->CancelReservation(kB, {free2});
  EXPECT_FALSE(journal->Holder(free2));
}

TEST_P(JournalOn, UnconfirmedNumbersBlockEveryoneUntilReleased) {
  auto journal = Open();
  const CardNumber number{2, "00000007"};
  ASSERT_TRUE(journal->Reserve(kA, {number}).isEmpty());
  ASSERT_TRUE(journal->Reserve(kA, {{2, "00000009"}}).isEmpty());
  journal->MarkUnconfirmed(kA, {number}, UnconfirmedReason::lineLost);
  EXPECT_EQ(journal->UnconfirmLeftoverReservations(kA), 1) << "what a crash left reserved";
  const QList<NumberHolder> open = journal->OpenReservations();
  ASSERT_EQ(open.size(), 2);
  for (const NumberHolder& holder : open) {
    EXPECT_EQ(holder.reason, holder.number == number ? UnconfirmedReason::lineLost : UnconfirmedReason::interrupted);
  }

  for (const QString& station : {kA, kB}) {
    const QList<NumberHolder> taken = journal->Reserve(station, {number});
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].state, NumberState::unconfirmed);
    EXPECT_EQ(taken[0].reason, UnconfirmedReason::lineLost);
  }
  // Another station's run steps past both unconfirmed ones and reserves the
  // next free number; its own are asked about, never passed over.
  EXPECT_EQ(journal->ReserveOrStep(kA, {number}, false, Step).taken.size(), 1);
  const Reservation stepped = journal->ReserveOrStep(kB, {number}, false, Step);
  EXPECT_TRUE(stepped.taken.isEmpty());
  ASSERT_EQ(stepped.stepped.size(), 1);
  EXPECT_EQ(stepped.stepped[0].text, "00000008");
  EXPECT_EQ(stepped.stepped[0].skipped.station, kA);
  EXPECT_EQ(journal->Holder({2, "00000008"})->station, kB);
  EXPECT_EQ(journal->ReserveOrStep(kB, {{2, "00000009"}}, false, Step).stepped.value(0).text, "00000010");
  EXPECT_EQ(journal->ReserveOrStep(kB, {{2, "00000009"}}, false, [](int, const std::string&) { return std::string(); })
                .taken.size(),
            1)
      << "a number that cannot move on is taken";

  EXPECT_TRUE(journal->Release(number));
  EXPECT_FALSE(journal->Release(number)) << "released already";
  EXPECT_TRUE(journal->Reserve(kB, {number}).isEmpty());
  journal->RecordWrittenCard(Written(kB, {number}));
  EXPECT_FALSE(journal->Release(number)) << "a written number is never released";

  // A number taken over by a confirmed repeat and written loses its old reason.
  const CardNumber other{2, "00000009"};
  ASSERT_TRUE(journal->Reserve(kB, {other}, true).isEmpty());
  EXPECT_EQ(journal->Holder(other)->reason, UnconfirmedReason::unknown);
  journal->MarkUnconfirmed(kB, {other}, UnconfirmedReason::timeout);
  ASSERT_TRUE(journal->Reserve(kA, {other}, true).isEmpty());
  journal->RecordWrittenCard(Written(kA, {other}));
  EXPECT_EQ(journal->Holder(other)->reason, UnconfirmedReason::unknown);
}

TEST_P(JournalOn, ACardRecordedAgainWithItsKeyIsStoredOnce) {
  auto journal = Open();
  const qint64 first = journal->RecordWrittenCard(Written(kA, {{2, "0001"}}, QStringLiteral("k-1")));
  EXPECT_EQ(journal->RecordWrittenCard(Written(kA, {{2, "0001"}}, QStringLiteral("k-1"))), first);
  EXPECT_NE(journal->RecordWrittenCard(Written(kA, {{2, "0002"}}, QStringLiteral("k-2"))), first);
  EXPECT_EQ(journal->Cards({}).size(), 2);
}

// Two stations start at once on an empty journal (so both create the schema)
// and write continuously from the same start number.
TEST_P(JournalOn, TwoStationsFromOneStartNumberWriteEveryNumberOnce) {
  constexpr int kCards = 500;
  std::vector<std::string> written[2];
  std::string failure[2];
  const auto station = [&](int index) {
    try {
      const QString name = index == 0 ? kA : kB;
      // A call that found the file busy past its bound failed whole; the
      // station tries it again, as its operator would.
      const auto patiently = [](const auto& call) {
        for (;;) {
          try {
            return call();
          } catch (const JournalError& e) {
            if (e.fault() != JournalFault::busy) throw;
          }
        }
      };
      auto journal = patiently([&] { return Open(); });
      std::string number = "00000001";
      while (static_cast<int>(written[index].size()) < kCards) {
        const Reservation reserved = patiently([&] {
          return journal->ReserveOrStep(name, {{2, number}}, false, Step);
        });
        if (!reserved.taken.isEmpty()) throw std::runtime_error("a number of its own ahead of the run");
        if (!reserved.stepped.isEmpty()) number = reserved.stepped[0].text;  // the other was quicker
        patiently([&] { return journal->RecordWrittenCard(Written(name, {{2, number}})); });
        written[index].push_back(number);
        number = NextNumber(number);
      }
    } catch (const std::exception& e) {
      failure[index] = e.what();
    }
  };
  std::thread other(station, 1);
  station(0);
  other.join();
  ASSERT_EQ(failure[0], "");
  ASSERT_EQ(failure[1], "");

  std::set<std::string> all(written[0].begin(), written[0].end());
  all.insert(written[1].begin(), written[1].end());
  EXPECT_EQ(all.size(), 2u * kCards) << "no number written by both";
  EXPECT_EQ(*all.rbegin(), "00001000") << "no free number passed over";
  auto journal = Open();
  EXPECT_EQ(journal->Cards({}).size(), 2 * kCards);
  EXPECT_TRUE(journal->OpenReservations().isEmpty());
}

// The server settings on the connection a journal opened for itself.
QStringList ServerSettings(const QString& database, const QStringList& names) {
  const QStringList before = QSqlDatabase::connectionNames();
  const auto journal = Journal::Open(database, {});
  QStringList values;
  for (const QString& connection : QSqlDatabase::connectionNames()) {
    if (before.contains(connection)) continue;
    for (const QString& name : names) {
      QSqlQuery show(QSqlDatabase::database(connection, false));
      values << (show.exec(QStringLiteral("SHOW ") + name) && show.next() ? show.value(0).toString() : QString());
    }
  }
  return values;
}

TEST_P(JournalOn, AServerJournalBoundsItsStatementsAndLocksUnlessTheUriSaysOtherwise) {
  if (GetParam() == Backend::sqlite) GTEST_SKIP() << "server settings";
  const QStringList names = {QStringLiteral("statement_timeout"), QStringLiteral("lock_timeout")};
  EXPECT_EQ(ServerSettings(Setting(), names), QStringList({QStringLiteral("4s"), QStringLiteral("3s")}));
  // The setting ends in the test's own "options"; one more server setting joins it.
  const QString own = Setting() + QStringLiteral("%20-c%20statement_timeout%3D7s");
  EXPECT_EQ(ServerSettings(own, names), QStringList({QStringLiteral("7s"), QStringLiteral("3s")}));
}

TEST(JournalServerAway, WritingFailsAsUnreachableAndResumesAfterTheServerIsBack) {
  if (TestServerUri().isEmpty()) GTEST_SKIP() << "CARDSTATION_TEST_PG_URI is not set: no PostgreSQL server";
  PrivateServer server;
  auto journal = Journal::OpenPostgres(server.Uri());
  ASSERT_TRUE(journal->Reserve(kA, {{2, "0001"}}).isEmpty());
  journal->RecordWrittenCard(Written(kA, {{2, "0001"}}, QStringLiteral("card-1")));
  ASSERT_TRUE(journal->Reserve(kA, {{2, "0002"}}).isEmpty());

  ASSERT_TRUE(server.Run(QStringLiteral("stop")));
  try {
    journal->RecordWrittenCard(Written(kA, {{2, "0002"}}, QStringLiteral("card-2")));
    ADD_FAILURE() << "recorded with the server stopped";
  } catch (const JournalUnreachable& e) {
    EXPECT_FALSE(e.reason().isEmpty());
  }
  EXPECT_THROW(journal->Reserve(kA, {{2, "0003"}}), JournalUnreachable) << "tried again, still away";
  EXPECT_THROW(Journal::OpenPostgres(server.Uri())->CheckConnection(), JournalUnreachable);
  EXPECT_FALSE(journal->Connected());
  ReadCard read;
  read.station = kA;
  read.track2 = "0001";
  EXPECT_THROW(journal->RecordReadCard(read), JournalUnreachable) << "the station keeps it meanwhile";

  ASSERT_TRUE(server.Run(QStringLiteral("start")));
  // The card's record is sent again: it lands once, and its number is written.
  journal->RecordWrittenCard(Written(kA, {{2, "0002"}}, QStringLiteral("card-2")));
  journal->RecordWrittenCard(Written(kA, {{2, "0002"}}, QStringLiteral("card-2")));
  EXPECT_EQ(journal->Cards({}).size(), 2);
  EXPECT_EQ(journal->Holder({2, "0002"})->state, NumberState::written);
  EXPECT_TRUE(journal->OpenReservations().isEmpty());
  journal->RecordReadCard(read);
  RawServer check(server.Uri());
  QSqlQuery reads(check.Db());
  ASSERT_TRUE(reads.exec(QStringLiteral("SELECT COUNT(*) FROM read_card")) && reads.next());
  EXPECT_EQ(reads.value(0).toInt(), 1) << "a read refused while away was not stored";
}

// A host that takes the connection and never answers: the start and every
// call after it end within the window's bound, not libpq's timeout once per
// address and protocol.
TEST(JournalServerSilent, ListenerThatNeverAnswersIsAwayWithinTheBound) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QString uri = QStringLiteral("postgresql://station@127.0.0.1:%1/cards").arg(ntohs(address.sin_port));

  QElapsedTimer clock;
  clock.start();
  auto journal = Journal::OpenPostgres(uri);
  EXPECT_THROW(journal->Reserve(kA, {{2, "0001"}}), JournalUnreachable);
  EXPECT_THROW(journal->RecordReadCard(ReadCard{}), JournalUnreachable);
  EXPECT_LT(clock.elapsed(), 5000) << "the start and the calls after it";
  clock.restart();
  journal->TryAgainNow();
  EXPECT_THROW(journal->CheckConnection(), JournalUnreachable);
  EXPECT_LT(clock.elapsed(), 5000) << "an operator's new try";
  ::close(listener);
}

TEST(PostgresUri, PartsAndParametersAsLibpqReadsThem) {
  struct Row {
    const char* name;
    const char* uri;
    const char* host;
    const char* user;
    const char* password;
    const char* dbname;
    std::string options;
  };
  // The bounds the program adds for whatever the URI leaves out.
  const std::string keepalives = "keepalives=1;keepalives_idle=5;keepalives_interval=2;keepalives_count=2";
  const std::string serverBounds = "options='-c statement_timeout=4s -c lock_timeout=3s'";
  const std::string bounds = "connect_timeout=5;" + keepalives + ";" + serverBounds;
  const Row rows[] = {
      {"full", "postgresql://clerk:s%40cret@db.office:5433/cards", "db.office", "clerk", "s@cret", "cards",
       "port='5433';" + bounds},
      {"short scheme, nothing else", "postgres://", "", "", "", "", bounds},
      {"socket folder as host", "postgresql://u@%2Frun%2Fpg/cards", "/run/pg", "u", "", "cards", bounds},
      {"IPv6 and two hosts", "postgresql://[::1]:5432,db2/cards", "::1,db2", "", "", "cards", "port='5432,';" + bounds},
      {"query overrides and passes the rest", "postgresql://h/x?dbname=y&sslmode=require&connect_timeout=2", "h", "",
       "", "y", "sslmode='require';connect_timeout='2';" + keepalives + ";" + serverBounds},
      {"a quote in a value", "postgresql://h/x?application_name=o%27k%20now", "h", "", "", "x",
       "application_name='o\\'k now';" + bounds},
      {"the URI's own bounds win", "postgresql://h/x?keepalives_idle=60&options=-c%20lock_timeout%3D9s", "h", "", "",
       "x",
       "keepalives_idle='60';options='-c lock_timeout=9s -c statement_timeout=4s';connect_timeout=5;keepalives=1;"
       "keepalives_interval=2;keepalives_count=2"},
  };
  for (const Row& row : rows) {
    const auto target = ParsePostgresUri(QString::fromUtf8(row.uri));
    ASSERT_TRUE(target) << row.name;
    EXPECT_EQ(target->host, QString::fromUtf8(row.host)) << row.name;
    EXPECT_EQ(target->user, QString::fromUtf8(row.user)) << row.name;
    EXPECT_EQ(target->password, QString::fromUtf8(row.password)) << row.name;
    EXPECT_EQ(target->dbname, QString::fromUtf8(row.dbname)) << row.name;
    EXPECT_EQ(target->ConnectOptions().toStdString(), row.options) << row.name;
  }
  EXPECT_FALSE(ParsePostgresUri(QStringLiteral("/var/lib/cards.db"))) << "no URI";
  for (const char* bad : {"postgresql://h:port/x", "postgresql://h/x?a=1;b=2", "postgresql://h/x?flag",
                          "postgresql://[::1/x", "postgresql://h/%zz", "postgresql://u:p%-0s@h/x", "postgresql://h/x%2",
                          "postgresql://[::1]junk:5432/x", "postgresql://h:+5432/x", "postgresql://h:65536/x"}) {
    EXPECT_THROW(ParsePostgresUri(QString::fromUtf8(bad)), JournalError) << bad;
  }
  // A NUL would end the port, or any other value, where libpq reads it.
  EXPECT_THROW(ParsePostgresUri(QString::fromUtf8("postgresql://h:5432\0junk/x", 26)), JournalError);
}

}  // namespace
}  // namespace journal
