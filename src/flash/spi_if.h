// The processor's SPI controller, behind a byte-level interface.
//
// `spi_if_caldrune` drives the controller of every model but LH;
// `spi_if_caldrunelh` drives the LH controller, which has another register
// layout and exchanges a byte in both directions at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/outcome.h"

class spi_if_base {
public:
    virtual uint8_t clear_err() = 0;               // clear, then return the status read back
    virtual uint8_t check_err() = 0;               // error status, unchanged
    virtual void set_ckdiv(uint8_t div) = 0;
    virtual void enable_spi_access(int enable) = 0;
    virtual void disable_cs() = 0;
    virtual void enable_cs() = 0;
    virtual void write_byte(uint8_t b) = 0;
    virtual unsigned char read_byte() = 0;
    virtual ~spi_if_base() = default;
};

// The controller's error status after an erase or a program, as the
// operator sees it: failed, "SPI error, status = XX".
outcome spi_error(uint8_t status);
// Reads the error status: done when none is set, else spi_error().
outcome check_spi_error(spi_if_base& spi);

class spi_if_caldrune : public spi_if_base {
public:
    // Takes the controller for the run at the I/O base its decode register
    // `decode` names, or at `default_iobase` when the firmware left it
    // undecoded (auto_create has checked that one of them is there).
    spi_if_caldrune(uint32_t decode, uint16_t default_iobase);
    ~spi_if_caldrune() override;
    spi_if_caldrune(const spi_if_caldrune&) = delete;
    spi_if_caldrune& operator=(const spi_if_caldrune&) = delete;

    uint8_t clear_err() override;
    uint8_t check_err() override;
    void set_ckdiv(uint8_t div) override;
    void enable_spi_access(int enable) override;
    void disable_cs() override;
    void enable_cs() override;
    void write_byte(uint8_t b) override;
    unsigned char read_byte() override;

    uint16_t get_iobase() const { return m_iobase; }
    uint8_t get_ctrl_reg();
    void set_ctrl_reg(uint8_t v);

    // Picks the driver from the processor signature and takes the
    // controller. Null, with the reason in `why`, on a foreign processor,
    // while another driver holds the controller, and for a controller that
    // the firmware left undecoded where no base of our own may be given.
    static std::unique_ptr<spi_if_caldrune> auto_create(uint16_t default_iobase, std::string& why);

protected:
    uint16_t m_iobase = 0;
    int m_base_enabled = 0;
    uint16_t m_saved_reg40 = 0;
    uint16_t m_saved_regc4 = 0;
    static int m_created;

    void reg_out(uint8_t offset, uint8_t v);
    uint8_t reg_in(uint8_t offset);
};

class spi_if_caldrunelh : public spi_if_caldrune {
public:
    explicit spi_if_caldrunelh(uint32_t decode);

    uint8_t clear_err() override;
    uint8_t check_err() override;
    void set_ckdiv(uint8_t div) override;
    void enable_spi_access(int enable) override;
    void disable_cs() override;
    void enable_cs() override;
    void write_byte(uint8_t b) override;
    unsigned char read_byte() override;

    unsigned char exchange_spi_byte(uint8_t b);
};
