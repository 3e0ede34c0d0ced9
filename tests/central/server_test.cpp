// The central service through real HTTP on 127.0.0.1 on a real SQLite store, and the built
// veldon-central as an operator runs it.
#include "central/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "central/store.h"
#include "platform/error.h"
#include "remote/wire.h"
#include "tests/support/tempdir.h"
#include "tests/support/toolrun.h"

namespace veldon::central {
namespace {

using test::TempDir;
using wire::Argument;

const std::string kConn =
    "DRIVER={MySQL ODBC 3.51 Driver};SERVER=127.0.0.1;DATABASE=veldon_demo;UID=veldon;"
    "PWD=mv5529;OPTION=16386";
const std::string kDuplicate = "중복DATA";
const std::string kStoreS1 = " SELECT RCT_NAME FROM RCT WHERE RCT_CODE = 'S1' ";
const std::string kFoundS1 = "RCT_NAME: 강남점 3=";

// The arguments of GETSQL.
std::vector<Argument> getSql(const std::string& sql, const std::string& conn = kConn) {
    return {sql, std::int64_t{0}, std::int64_t{1}, std::string(), conn};
}

// A sale header of store S1, counter 01.
TextArray saleHeader(const std::string& saleId) {
    TextArray TPE(24);
    TPE(0) = saleId;
    TPE(1) = "2024-03-01";
    TPE(4) = "S1";
    TPE(21) = "01";
    return TPE;
}

TextTable table(std::size_t rows, std::size_t slots, const std::string& fill) {
    TextTable t(rows, slots);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t s = 0; s < slots; ++s) {
            t(r, s) = fill + std::to_string(r) + "." + std::to_string(s);
        }
    }
    return t;
}

std::vector<Argument> putPsm13(const std::string& saleId, const std::string& key) {
    return {saleHeader(saleId),
            table(2, 20, "L"),
            TextArray(8),
            table(1, 26, "A"),
            std::string(),
            kConn,
            key};
}

// Card approvals of store S1, one a (bill, approval).
TextTable cards(const std::vector<std::pair<std::string, std::string>>& approvals) {
    std::vector<std::string> slots;
    for (const auto& [bill, approval] : approvals) {
        slots.insert(slots.end(), {"1001", "S1", bill, "2024-03-01", "1", "1234-****", "", "VISA",
                                   "", "10000", "01", "", approval});
    }
    return TextTable(approvals.size(), 13, slots);
}

// The statement list of PUTSQL: slot 0 stays empty, as the agent leaves it.
TextArray statements(std::vector<std::string> sql) {
    sql.insert(sql.begin(), "");
    return TextArray(std::move(sql));
}

std::string versionStatement(const std::string& version, const std::string& pos) {
    return " UPDATE POS SET VELDON_VER = '" + version +
           "' , VELDON_VER_SDATE = Now() WHERE POS_ID = '" + pos + "' AND  RCT_CODE = 'S1'";
}

std::string deletedStatement(const std::string& menu, const std::string& price) {
    return " INSERT INTO DELPSS13 (DEL_DATE, PR_BCODE, PR_NAME, PR_UNIT, PR_UP, PR_QTY, PR_AMT, "
           "POS_ID, RCT_CODE )  VALUES ( '2024-03-01', '8801', '" +
           menu + "', 'EA', " + price + ", 2,           3000, '7', 'S1' ) ";
}

// What a shop sees of a call: "<HTTP status> <error number> <description>" when it fails; else
// its result ("true", "false" or "<field>: <values>") and " <index>=<text>" per text written back.
std::string shown(const httplib::Result& res) {
    if (!res) {
        return "no answer: " + httplib::to_string(res.error());
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    if (res->status != 200) {
        const auto error = wire::decodeError(res->body);
        return std::to_string(res->status) + " " +
               (error ? std::to_string(error->first) + " " + error->second : res->body);
    }
    const wire::Answer a = wire::decodeAnswer(res->body);
    std::string shown;
    if (const bool* result = std::get_if<bool>(&a.result)) {
        shown = *result ? "true" : "false";
    } else if (const auto* rows = std::get_if<wire::RowSet>(&a.result)) {
        shown = rows->fields.empty() ? "" : rows->fields[0] + ":";
        for (const auto& row : rows->rows) {
            shown += " " + row.at(0).value_or("<null>");
        }
    }
    for (const auto& [index, text] : a.byref) {
        shown += " " + std::to_string(index) + "=" + text;
    }
    return shown;
}

class CentralServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = openSqliteStore(m_dir / "central.db");
        m_store->addShop({"S1", "강남점", "H1", "본점창고", "01", "카운터1"});
        m_store->addShop({"S2", "역전점", "H1", "역전창고", "02", "카운터2"});
        m_config.accounts = {{"veldon", "mv5529", "veldon_demo"},
                             {"veldon2", "a;b}c=d", "veldon_demo"}};
        m_config.progIds = {"ZR.Shop Object/2"};
        m_config.limits.workers = 8;
        startService();
    }

    void TearDown() override {
        m_client.reset();
        m_service->stop();
    }

    void startService() {
        m_service = std::make_unique<CentralService>(m_config, *m_store);
        const int port = m_service->start();
        ASSERT_GT(port, 0);
        m_client = std::make_unique<httplib::Client>("127.0.0.1", port);
        m_client->set_connection_timeout(5);
        m_client->set_read_timeout(10);
    }
    void restartService() {
        m_client.reset();
        m_service->stop();
        startService();
    }

    std::string post(const std::string& path, const std::string& body) {
        return shown(m_client->Post(path.c_str(), body, "application/json; charset=utf-8"));
    }
    std::string answer(const std::string& method, const std::vector<Argument>& args,
                       const std::string& progId = "lumora.demon") {
        return post(wire::callPath(progId, method), wire::encodeRequest(args));
    }
    void expectStillServing() { EXPECT_EQ(answer("GETSQL", getSql(kStoreS1)), kFoundS1); }

    // A GETSQL call as raw bytes: its head, with `extra` header lines, then m_body.
    std::string rawHead(const std::string& version = "HTTP/1.1", const std::string& extra = "") {
        return "POST " + wire::callPath("lumora.demon", "GETSQL") + " " + version +
               "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n" + extra + "\r\n";
    }
    const std::string m_body = wire::encodeRequest(getSql(kStoreS1));

    // A connection of its own to the service, for bytes no HTTP client would send.
    int rawConnect() {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_service->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return sock;
    }
    static void rawSend(int sock, const std::string& bytes) {
        ASSERT_EQ(send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What arrives until the service closes (or, unless `untilClosed`, one whole answer).
    static std::string rawReceive(int sock, bool untilClosed) {
        std::string got;
        char buffer[4096];
        while (untilClosed || got.find("\r\n\r\n") == std::string::npos ||
               got.size() < got.find("\r\n\r\n") + 4 +
                                std::stoul(got.substr(got.find("Content-Length: ") + 16))) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                break;
            }
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // One value read straight from the store's file.
    std::string query(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open((m_dir / "central.db").c_str(), &db);
        std::string value = "<none>";
        auto first = [](void* to, int, char** values, char**) {
            *static_cast<std::string*>(to) = values[0] ? values[0] : "<null>";
            return 1;  // one row is enough
        };
        sqlite3_exec(db, sql.c_str(), first, &value, nullptr);
        sqlite3_close(db);
        return value;
    }
    long count(const std::string& table) {
        return std::stol(query("SELECT COUNT(*) FROM " + table));
    }

    TempDir m_dir;
    std::unique_ptr<CentralStore> m_store;
    ServiceConfig m_config;
    std::unique_ptr<CentralService> m_service;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(CentralServiceTest, RetailSaleWithSevenAndEightArguments) {
    std::vector<Argument> withY = putPsm13("2", "T0002");
    withY.push_back(std::string("Y"));
    EXPECT_EQ(answer("PutPSM13", putPsm13("1", "T0001")), "true 4=");
    EXPECT_EQ(answer("PutPSM13", withY), "true 4=");
    EXPECT_EQ(query("SELECT GROUP_CONCAT(MARK_Y, '/') FROM (SELECT MARK_Y FROM SALE_HDR ORDER BY "
                    "TPE_00)"),
              "/Y");
    // The same sale again: not stored twice, and the agent reads the duplicate reply.
    EXPECT_EQ(answer("PutPSM13", withY), "false 4=1:" + kDuplicate);
    EXPECT_EQ(count("SALE_HDR"), 2);
}

TEST_F(CentralServiceTest, RestaurantSalesCardsAndMethodNamesInAnyCase) {
    const std::vector<Argument> sin = {
        saleHeader("10"), table(1, 20, "L"),   TextArray(8), table(2, 7, "G"),   table(1, 26, "A"),
        TextArray(11),    std::string("left"), kConn,        std::string("1001")};
    EXPECT_EQ(answer("PutPSM13_SIN", sin), "true 6=");
    EXPECT_EQ(count("SALE_GUEST"), 2);
    EXPECT_EQ(count("SALE_DLV"), 1);
    EXPECT_EQ(answer("putpsm13_sin", sin), "false 6=1:" + kDuplicate);

    // The second sale's tables arrive as empty JSON arrays: tables of no rows.
    for (const std::vector<Argument>& psn :
         {std::vector<Argument>{saleHeader("11"), table(1, 20, "L"), TextArray(8), table(1, 7, "G"),
                                table(1, 26, "A"), std::string(), kConn, std::string("1101")},
          std::vector<Argument>{saleHeader("12"), TextArray(), TextArray(8), TextArray(),
                                TextArray(), std::string(), kConn, std::string("1201")}}) {
        EXPECT_EQ(answer("PUTPSM13_PSN", psn), "true 5=");
    }

    EXPECT_EQ(answer("putcard", {cards({{"B1", "A1"}, {"B2", "A2"}}), std::string(), kConn}),
              "true 1=");
    // A new row before a held one: the held row is named, and the new one is not stored either.
    EXPECT_EQ(answer("PUTCARD", {cards({{"B3", "A3"}, {"B2", "A2"}}), std::string(), kConn}),
              "false 1=1:" + kDuplicate);
}

TEST_F(CentralServiceTest, NameLookups) {
    auto lookup = [&](const std::string& sql) { return answer("GETSQL", getSql(sql)); };
    EXPECT_EQ(lookup(kStoreS1), kFoundS1);
    EXPECT_EQ(lookup(" SELECT HCT_NAME FROM HCT WHERE HCT_CODE = 'H1' AND RCT_CODE = 'S1' "),
              "HCT_NAME: 본점창고 3=");
    EXPECT_EQ(lookup(" SELECT POS_NAME FROM POS WHERE POS_ID = '01' AND RCT_CODE = 'S1' "),
              "POS_NAME: 카운터1 3=");
    // Not found: the field, no rows.
    EXPECT_EQ(lookup(" SELECT POS_NAME FROM POS WHERE POS_ID = '02' AND RCT_CODE = 'S1' "),
              "POS_NAME: 3=");
    // Any other statement: an empty recordset and the reason in the reply text.
    EXPECT_EQ(lookup("SELECT * FROM RCT"),
              " 3=GETSQL does not accept this statement shape: \"SELECT * FROM RCT\"");
}

TEST_F(CentralServiceTest, VersionReportAndDeletedLines) {
    auto putSql = [&](const TextArray& list, const std::string& progId = "lumora.demon") {
        return answer("PUTSQL", {list, std::string(), kConn}, progId);
    };
    EXPECT_EQ(putSql(statements({versionStatement("1.0.19", "01")}), "VARNIK.MEM"), "true 1=");
    EXPECT_EQ(query("SELECT VELDON_VER || ' ' || LENGTH(VELDON_VER_SDATE) FROM POS WHERE "
                    "POS_ID = '01' AND RCT_CODE = 'S1'"),
              "1.0.19 19");
    // Counter 02 is of the other store.
    EXPECT_EQ(putSql(statements({versionStatement("1.0.19", "02")})),
              "false 1=미등록 카운터: S1/02");

    EXPECT_EQ(putSql(statements(
                  {deletedStatement("김밥", "1500"), deletedStatement("Kim's \"roll\"", "-0.5")})),
              "true 1=");
    EXPECT_EQ(query("SELECT PR_NAME FROM DELPSS13 WHERE PR_UP < 0"), "Kim's \"roll\"");

    // All or none: one statement of another shape refuses the whole list; slot 0 stays empty.
    for (const TextArray& list :
         {statements({deletedStatement("a", "1"), "DELETE FROM DELPSS13"}),
          statements({deletedStatement("a", "1"), versionStatement("2", "01")}), statements({}),
          TextArray({deletedStatement("x", "1"), deletedStatement("y", "1")})}) {
        const std::string a = putSql(list);
        EXPECT_EQ(a.rfind("false 1=", 0), 0u) << a;
        EXPECT_GT(a.size(), 8u) << "no reason given";
    }
    EXPECT_EQ(count("DELPSS13"), 2);
    EXPECT_EQ(query("SELECT GROUP_CONCAT(VELDON_VER) FROM POS"), "1.0.19");
}

TEST_F(CentralServiceTest, UnknownObjectsMethodsAndPaths) {
    EXPECT_EQ(answer("GETSQL", {}, "no.such.object"),
              "404 429 ActiveX component can't create object: no.such.object");
    EXPECT_EQ(answer("GETSQL", {}, "LUMORA.DEMON").substr(0, 8), "404 429 ");  // exact case
    EXPECT_EQ(answer("DropTables", {}),
              "404 438 Object doesn't support this property or method: DropTables");
    // A configured ProgID, even one that needs percent-encoding, is served.
    EXPECT_EQ(answer("GETSQL", getSql(kStoreS1), "ZR.Shop Object/2"), kFoundS1);
    for (const char* path : {"/", "/rds", "/rds/lumora.demon", "/rds/lumora.demon/GETSQL/x"}) {
        EXPECT_EQ(post(path, m_body).substr(0, 8), "404 429 ") << path;
    }
    EXPECT_EQ(shown(m_client->Get(wire::callPath("lumora.demon", "GETSQL").c_str())).substr(0, 8),
              "405 429 ");
    expectStillServing();
}

TEST_F(CentralServiceTest, MalformedCalls) {
    auto with = [](std::size_t index, Argument value) {  // a sale with one argument set
        std::vector<Argument> args = putPsm13("1", "K");
        args.resize(std::max(args.size(), index + 1));
        args[index] = value;
        return wire::encodeRequest(args);
    };
    const struct {
        std::string method, body, says;
    } cases[] = {
        {"PutPSM13", "this is not JSON", "not JSON"},
        // Argument counts.
        {"PutPSM13", wire::encodeRequest({saleHeader("1")}), "7 or 8 arguments, not 1"},
        {"PutPSM13", with(8, std::string("Y")), "not 9"},
        {"putcard", wire::encodeRequest({std::string()}), "putcard takes 3 arguments, not 1"},
        // Argument kinds.
        {"PutPSM13", with(0, std::string("TPE as text")), "argument 0 (TPE)"},
        {"PutPSM13", with(1, TextArray(3)), "argument 1 (TPS)"},  // a 1-D array with elements
        {"PutPSM13", with(5, std::int64_t{7}), "argument 5"},
        {"GETSQL",
         wire::encodeRequest(
             {std::string("x"), std::string("0"), std::int64_t{1}, std::string(), kConn}),
         "argument 1"},
        {"PUTSQL", wire::encodeRequest({std::string("x"), std::string(), kConn}),
         "one-dimensional"},
    };
    for (const auto& c : cases) {
        const std::string a = post(wire::callPath("lumora.demon", c.method), c.body);
        EXPECT_EQ(a.rfind("400 5 Invalid procedure call or argument: ", 0), 0u) << a;
        EXPECT_NE(a.find(c.says), std::string::npos) << a;
    }
    EXPECT_EQ(count("SALE_HDR"), 0);
    expectStillServing();
}

TEST_F(CentralServiceTest, CredentialsOfTheConnectionString) {
    const std::string denied = "401 70 Permission denied: ";
    for (const std::string& conn :
         {std::string("DRIVER={MySQL ODBC 3.51 Driver};DATABASE=veldon_demo;UID=veldon;PWD=x"),
          std::string("DATABASE=veldon_demo;UID=someone;PWD=mv5529"),
          std::string("DATABASE=other;UID=veldon;PWD=mv5529"),
          std::string("DATABASE=veldon_demo;UID=VELDON;PWD=mv5529"),
          std::string("UID=veldon;PWD=mv5529"), std::string("")}) {
        const std::string a = answer("GETSQL", getSql(kStoreS1, conn));
        EXPECT_EQ(a.rfind(denied, 0), 0u) << conn << ": " << a;
        EXPECT_EQ(a.find("mv5529"), std::string::npos) << "a password in " << a;
    }
    // Keys in any case and order, with blanks around them, braced values ("}}" a brace), junk
    // between pairs; the first of a key counts.
    for (const std::string& conn :
         {std::string("uid=veldon;Pwd=mv5529;database=veldon_demo"),
          std::string("DATABASE={veldon_demo};UID={veldon};PWD={mv5529};"),
          std::string("junk;; uid =veldon;PWD=mv5529;DATABASE=veldon_demo;UID=someone"),
          std::string("UID=veldon2;PWD={a;b}}c=d};DATABASE=veldon_demo")}) {
        EXPECT_EQ(answer("GETSQL", getSql(kStoreS1, conn)), kFoundS1) << conn;
    }
    // Credentials are checked before anything is stored.
    std::vector<Argument> sale = putPsm13("1", "K");
    sale[5] = std::string("UID=veldon;PWD=wrong;DATABASE=veldon_demo");
    EXPECT_EQ(answer("PutPSM13", sale).rfind(denied, 0), 0u);

    // Without accounts every call is refused.
    m_config.accounts.clear();
    restartService();
    const std::string a = answer("GETSQL", getSql(kStoreS1));
    EXPECT_EQ(a.rfind(denied, 0), 0u) << a;
    EXPECT_NE(a.find("no accounts"), std::string::npos) << a;
    EXPECT_EQ(count("SALE_HDR"), 0);
}

TEST_F(CentralServiceTest, ConcurrentShopsOnKeptAliveConnections) {
    // Shops upload at once, each on its own kept-alive connection, each first the one sale they
    // all send.
    constexpr int kShops = 8;
    constexpr int kSales = 15;
    std::atomic<int> accepted{0}, duplicates{0};
    {
        std::vector<std::jthread> shops;
        for (int shop = 0; shop < kShops; ++shop) {
            shops.emplace_back([&, shop] {
                httplib::Client client("127.0.0.1", m_service->port());
                client.set_keep_alive(true);
                for (int sale = -1; sale < kSales; ++sale) {
                    const std::string id = sale < 0 ? "all" : std::to_string(shop * 100 + sale);
                    const std::string a = shown(client.Post(
                        wire::callPath("lumora.demon", "PutPSM13").c_str(),
                        wire::encodeRequest(putPsm13(id, "K" + id)), "application/json"));
                    accepted += a == "true 4=";
                    duplicates += a == "false 4=1:" + kDuplicate;
                }
            });
        }
    }
    EXPECT_EQ(accepted, kShops * kSales + 1);
    EXPECT_EQ(duplicates, kShops - 1);
    EXPECT_EQ(count("SALE_HDR"), kShops * kSales + 1);
}

TEST_F(CentralServiceTest, StartStop) {
    // A second start is refused; the port is free again after a stop and refused while taken;
    // stop twice is harmless.
    EXPECT_THROW(m_service->start(), Error);
    m_config.port = m_service->port();
    restartService();
    expectStillServing();
    EXPECT_THROW(CentralService(m_config, *m_store).start(), Error);
    m_service->stop();
    m_service->stop();
    EXPECT_FALSE(httplib::Client("127.0.0.1", m_config.port).Get("/"));
}

TEST_F(CentralServiceTest, StopAnswersCallsInFlight) {
    // A shop on a raw connection: one whole call (so a worker holds the connection), then half of
    // a second call while the service is told to stop.
    const int sock = rawConnect();
    rawSend(sock, rawHead() + m_body);
    EXPECT_EQ(rawReceive(sock, false).rfind("HTTP/1.1 200", 0), 0u);

    rawSend(sock, rawHead() + m_body.substr(0, m_body.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto stopped = std::async(std::launch::async, [&] { m_service->stop(); });
    rawSend(sock, m_body.substr(m_body.size() / 2));
    const std::string answer = rawReceive(sock, true);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("강남점"), std::string::npos) << answer;
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    close(sock);
}

TEST_F(CentralServiceTest, RequestsRefusedBeforeAnyMethod) {
    // A small memory budget, so that a body within the size limit can still be too much, and two
    // connections an address.
    m_config.limits.memoryBudget = 16 * 1024;
    m_config.limits.maxConnectionsPerAddress = 2;
    restartService();
    const std::string post = "POST " + wire::callPath("lumora.demon", "GETSQL");
    const struct {
        std::string request;
        const char* answer;
    } cases[] = {
        {post + " HTTP/1.1\r\n\r\n", "HTTP/1.1 411 "},
        {post + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
        {post + " HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
        {post + " HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", "HTTP/1.1 400 "},
        {post + " HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
        {post + " HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
        {post + " HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413 "},
        {post + " HTTP/1.1\r\nContent-Length: 20000\r\n\r\n", "HTTP/1.1 503 "},
        // Two calls in one send, the second asking to close: both answered, in order.
        {rawHead() + m_body + rawHead("HTTP/1.1", "Connection: close\r\n") + m_body,
         "HTTP/1.1 200 "},
        // HTTP/1.0 closes after its answer unless asked otherwise.
        {rawHead("HTTP/1.0") + m_body, "HTTP/1.1 200 "},
    };
    for (const auto& c : cases) {
        const int sock = rawConnect();
        rawSend(sock, c.request);
        const std::string answer = rawReceive(sock, true);  // every case ends with a close
        close(sock);
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.request.substr(0, 80) << "\n" << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        if (answer.rfind("HTTP/1.1 200 ", 0) != 0) {
            EXPECT_TRUE(wire::decodeError(answer.substr(answer.find("\r\n\r\n") + 4))) << answer;
        } else if (c.request.find("HTTP/1.1") != std::string::npos) {
            EXPECT_NE(answer.find("HTTP/1.1 200 ", 1), std::string::npos) << "second answer";
        }
    }
    // Two requests half sent hold the address's two connections: a third is refused at once.
    const int first = rawConnect();
    const int second = rawConnect();
    rawSend(first, post);
    rawSend(second, post);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int third = rawConnect();
    EXPECT_EQ(rawReceive(third, true).rfind("HTTP/1.1 503 ", 0), 0u);
    close(first);
    close(second);
    close(third);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service sees them close
    expectStillServing();
}

// ---- The built program.

class VeldonCentralToolTest : public ::testing::Test {
protected:
    test::ToolRun run(const std::vector<std::string>& args) {
        return test::runTool("central/veldon-central", args, m_dir / "config", m_dir.path());
    }
    TempDir m_dir;
    const std::string m_db = (m_dir / "central.db").string();
};

TEST_F(VeldonCentralToolTest, AddShopThenStats) {
    test::ToolRun r =
        run({"--db", m_db, "add-shop", "--store", "S1", "--store-name", "강남점", "--depot", "H1",
             "--depot-name", "본점창고", "--pos", "01", "--pos-name", "카운터1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--db", m_db, "add-shop", "--store", "S1", "--store-name", "강남점", "--pos", "02",
             "--pos-name", "카운터2"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"--db", m_db, "stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("RCT 1\nHCT 1\nPOS 2\nDELPSS13 0\nSALE_HDR 0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(run({"--db", m_db, "stats", "--store", "S1"}).out,
              "sales 0\ncard approvals 0\ndeleted lines 0\n");

    const std::string badLine = (m_dir / "bad-accounts").string();
    test::writeFile(badLine, "# accounts\nveldon:mv5529:central\nnocolons\n");
    std::filesystem::permissions(badLine, std::filesystem::perms(0600));
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {},
             {"--db", m_db},
             {"--db", m_db, "add-shop"},
             {"--db", m_db, "add-shop", "--store"},
             {"--db", m_db, "frobnicate"},
             {"--listen", "127.0.0.1:99999", "--db", m_db},
             {"--listen", "127.0.0.1:0", "--db", m_db, "--account", "nocolons"},
             {"--listen", "127.0.0.1:0", "--db", m_db, "--accounts-file", badLine},
             {"--listen", "127.0.0.1:0", "--db", m_db, "--threads", "0"},
             {"--db", "mariadb://veldon:secret7@127.0.0.1:1/central", "stats"},
             {"--db", "mariadb://veldon@127.0.0.1:1/no-such-name", "stats"},
             {"--db", m_db, "--db-password-file", badLine, "stats"},
             {"--listen", "127.0.0.1:0", "--db", m_db, "--tls-cert", badLine},
             {"--bogus"}}) {
        r = run(wrong);
        EXPECT_EQ(r.status, 2) << (wrong.empty() ? "(none)" : wrong.back()) << ": " << r.err;
        EXPECT_NE(r.err.find("veldon-central: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret7"), std::string::npos) << r.err;
    }
    // A store file that is not there is a failure, not a usage error; stats creates none.
    r = run({"--db", (m_dir / "missing.db").string(), "stats"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing.db"));
    // Secrets the group may read are refused.
    std::filesystem::permissions(badLine, std::filesystem::perms(0640));
    for (const std::vector<std::string>& secret : std::vector<std::vector<std::string>>{
             {"--accounts-file", badLine},
             {"--tls-cert", badLine, "--tls-key", badLine},
             {"--db", "mariadb://veldon@127.0.0.1:1/central", "--db-password-file", badLine}}) {
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--db", m_db};
        args.insert(args.end(), secret.begin(), secret.end());
        r = run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
    }
}

TEST_F(VeldonCentralToolTest, ServesUntilSigterm) {
    ASSERT_EQ(run({"--db", m_db, "add-shop", "--store", "S1", "--store-name", "강남점"}).status, 0);
    const std::string accounts = (m_dir / "accounts").string();
    test::writeFile(accounts, "\n# the demo's account\r\nveldon:mv5529:veldon_demo\r\n");
    std::filesystem::permissions(accounts, std::filesystem::perms(0600));
    // The shell says its process number and becomes the service.
    const std::string log = (m_dir / "central.err").string();
    const std::string command = "echo $$; exec '" +
                                (test::buildDir() / "central/veldon-central").string() +
                                "' --listen 127.0.0.1:0 --db '" + m_db + "' --accounts-file '" +
                                accounts + "' --threads 4 2>'" + log + "'";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char pid[32] = {}, line[512] = {};
    ASSERT_TRUE(fgets(pid, sizeof pid, out) && fgets(line, sizeof line, out));
    // The first line says where it listens.
    const std::string prefix = "veldon-central listening on 127.0.0.1:";
    ASSERT_EQ(std::string(line).rfind(prefix, 0), 0u) << line;

    httplib::Client client("127.0.0.1", std::stoi(std::string(line).substr(prefix.size())));
    EXPECT_EQ(shown(client.Post(wire::callPath("lumora.demon", "GETSQL").c_str(),
                                wire::encodeRequest(getSql(kStoreS1)), "application/json")),
              kFoundS1);
    // A call with a wrong password: one line on standard error, without the password.
    const std::string refused =
        shown(client.Post(wire::callPath("lumora.demon", "PUTSQL").c_str(),
                          wire::encodeRequest({TextArray(2), std::string(),
                                               std::string("UID=veldon;PWD=guessed7;DATABASE=x")}),
                          "application/json"));
    EXPECT_EQ(refused.substr(0, 7), "401 70 ");

    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    std::string farewell;
    while (fgets(line, sizeof line, out)) {
        farewell += line;
    }
    EXPECT_NE(farewell.find("veldon-central stopped\n"), std::string::npos) << farewell;
    const int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string logged = test::readFile(log);
    EXPECT_NE(logged.find(" 127.0.0.1 - PUTSQL 401 failed: Permission denied"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("guessed7"), std::string::npos) << logged;
    EXPECT_NE(logged.find(" calls 2, refused 0, failed 1\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace veldon::central
