#pragma once
// The modem layer on the fake port, with the codes that went through the
// port's error hook recorded, and optionally the Hayes modem at the far end.

#include <memory>
#include <vector>

#include "comm/modem.h"
#include "comm/port_io.h"
#include "hayes_modem.h"
#include "port_io_fixture.h"

namespace comm::fake {

class ModemTest : public PortIoTest {
protected:
    void OpenModem(bool canPeek = true) {
        Open(canPeek);
        Reports().clear();
        Port().ErrorHook = &RecordReport;
        SetDtrLine(Port(), true);
        SetRtsLine(Port(), true);
        ModemInit(modem_, Port());
        ASSERT_NE(modem_, nullptr);
    }
    // A fresh port, modem record and Hayes modem.
    void Restart(bool canPeek = true) {
        link_.reset();
        ModemDone(modem_);
        hayes_ = fixture::HayesModem();
        OpenModem(canPeek);
    }
    // The Hayes modem answers from now on.
    void AttachHayes() {
        hayes_.SetDefaultDialResult({fixture::CallOutcome::Connect, 2400, false, 3000000});
        link_ = std::make_unique<fixture::ModemLink<FakeComm>>(hayes_, Far());
    }
    void TearDown() override {
        link_.reset();
        ModemDone(modem_);
        PortIoTest::TearDown();
    }

    ModemRecord& M() { return *modem_; }
    static std::vector<uint16_t>& Reports() {
        static std::vector<uint16_t> reports;
        return reports;
    }
    static void RecordReport(void*, uint16_t& code) { Reports().push_back(code); }

    ModemRecord* modem_ = nullptr;
    fixture::HayesModem hayes_;
    std::unique_ptr<fixture::ModemLink<FakeComm>> link_;
};

}  // namespace comm::fake
