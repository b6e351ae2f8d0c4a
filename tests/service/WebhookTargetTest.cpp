// Where a webhook may go under the wildcard: nowhere on this machine, its link-local neighbours
// or a cloud's metadata service, however the address is spelt. Literal addresses only: the
// resolver answers them without the network.
#include "HttpError.h"
#include "WebhookTarget.h"

#include <gtest/gtest.h>

namespace kestrovane::service {
namespace {

int Status(const std::string& url) {
    try {
        CheckWebhookUrl(url, {"*"});
        return 200;
    } catch (const EHttpError& e) {
        return e.Status;
    }
}

TEST(WebhookTargetTest, TheWildcardRefusesInternalAddressesInEverySpelling) {
    const char* internal[] = {
        // loopback
        "127.0.0.1", "127.1.2.3", "2130706433", "0x7f.1", "0177.0.0.1", "[::1]", "[::ffff:127.0.0.1]",
        "[::ffff:7f00:1]", "[::127.0.0.1]", "[64:ff9b::127.0.0.1]", "[64:ff9b::7f00:1]", "[2002:7f00:1::]",
        "[2002:7f00:0001:1234::1]", "[2001:0:4136:e378:8000:63bf:80ff:fffe]",
        // this host, unspecified
        "0.0.0.0", "[::]", "[::ffff:0.0.0.0]", "[64:ff9b::0.0.0.0]",
        // link-local
        "169.254.1.1", "[fe80::1]", "[::ffff:169.254.1.1]", "[::169.254.1.1]", "[64:ff9b::169.254.1.1]",
        "[2002:a9fe:0101::]", "[2001:0:4136:e378:8000:63bf:5601:fefe]",
        // metadata services
        "169.254.169.254", "[fd00:ec2::254]", "100.100.100.200", "168.63.129.16", "[::ffff:169.254.169.254]",
        "[::169.254.169.254]", "[64:ff9b::a9fe:a9fe]", "[2002:a9fe:a9fe::1]", "[::ffff:100.100.100.200]",
        "[2002:6464:64c8::]",
    };
    for (const char* host : internal) EXPECT_EQ(Status(std::string("http://") + host + ":8080/done"), 403) << host;
    // Public addresses, in the same spellings, pass.
    const char* external[] = {"192.0.2.10", "[2001:db8::1]", "[::ffff:192.0.2.10]", "[64:ff9b::192.0.2.10]",
                              "[2002:c000:020a::1]"};
    for (const char* host : external) EXPECT_EQ(Status(std::string("http://") + host + "/done"), 200) << host;
}

TEST(WebhookTargetTest, OnlyARuleNamingTheHostAllowsThisMachine) {
    EXPECT_NO_THROW(CheckWebhookUrl("http://[::127.0.0.1]:9000/", {"[::127.0.0.1]:9000"}));
    EXPECT_THROW(CheckWebhookUrl("http://[::127.0.0.1]:9000/", {"*:9000"}), EHttpError);
}

}  // namespace
}  // namespace kestrovane::service
