// The devices are worth reading again when a sound server has appeared
// since the last list (started after the tuner), gone, or been started
// anew, or when the variable that points the libraries at one changed:
// then the next On or Change reads them afresh, and a server started after
// the tuner shows its devices. A server's socket is all that is looked at.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim_fixture.h"

namespace {

using capture_test::Patience;

// A listening unix socket, as a server makes it; removed with the object.
class ServerSocket {
public:
    explicit ServerSocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }
    ~ServerSocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;
    bool Bound() const { return bound_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

class ServerPresence : public capture_test::SimCapture {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vadorir-presence.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* saved = std::getenv("PULSE_SERVER");
        if (saved != nullptr) saved_ = saved;
        hadServer_ = saved != nullptr;
        ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        wavein::SimDevice mic;
        mic.name = "Mic";
        Install({mic});
    }
    void TearDown() override {
        SimCapture::TearDown();
        if (hadServer_)
            ::setenv("PULSE_SERVER", saved_.c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
        std::filesystem::remove_all(dir_);
    }
    static bool Reread() { return wavein::waveInRereadDevices()->WaitFor(Patience); }

    std::string dir_, saved_;
    bool hadServer_ = false;
};

TEST_F(ServerPresence, AServerThatComesGoesOrStartsAgainMakesTheDevicesWorthReading) {
    ASSERT_TRUE(Reread());
    EXPECT_FALSE(wavein::waveInDevicesMayHaveChanged()) << "nothing has changed yet";
    {
        const ServerSocket server(dir_ + "/native");
        ASSERT_TRUE(server.Bound());
        EXPECT_TRUE(wavein::waveInDevicesMayHaveChanged()) << "a server came up after the list";
        ASSERT_TRUE(Reread());
        EXPECT_FALSE(wavein::waveInDevicesMayHaveChanged()) << "the list read since has seen it";
    }
    EXPECT_TRUE(wavein::waveInDevicesMayHaveChanged()) << "the server has gone";
    ASSERT_TRUE(Reread());
    {
        const ServerSocket server(dir_ + "/native");
        ASSERT_TRUE(Reread());
    }
    const ServerSocket again(dir_ + "/native");
    ASSERT_TRUE(again.Bound());
    EXPECT_TRUE(wavein::waveInDevicesMayHaveChanged()) << "the server was started again: a new socket";
    ASSERT_TRUE(Reread());
    EXPECT_FALSE(wavein::waveInDevicesMayHaveChanged());
    ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/other").c_str(), 1);
    EXPECT_TRUE(wavein::waveInDevicesMayHaveChanged()) << "PULSE_SERVER names another server";
}

}  // namespace
