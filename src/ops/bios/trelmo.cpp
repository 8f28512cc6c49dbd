// TRELMO BIOS images: 512 KB written to the top 512 KB of a 2 MB flash,
// keeping only the 48 bytes from MAC0 to the end of the ISO data area.
#include <algorithm>
#include <vector>

#include "ops/bios/bios.h"
#include "ops/bios/sector_merge.h"
#include "platform/console.h"
#include "util/file_util.h"

namespace {

constexpr uint32_t trelmo_image_size = 0x80000;
constexpr uint32_t trelmo_flash_base = 0x180000;
// Where the BIOS region starts in the image: its last 256 KB.
constexpr uint32_t trelmo_region_in_image = trelmo_image_size - bios_region_len;
// MAC0, PLL bytes, MTBF upper limit and ISO data area, at their place in
// the image.
constexpr uint32_t trelmo_keep_offset = trelmo_region_in_image + rec::mac0.offset;
constexpr uint32_t trelmo_keep_size = rec::iso_data.end() - rec::mac0.offset;
static_assert(trelmo_keep_offset == 0x7FFB0 && trelmo_keep_size == 48);

constexpr merge_steps trelmo_steps{736, 742, 744, 747, 753, 761, 763, 766, 778};
constexpr int trelmo_done = 780;

struct local_list {
    skip_area_list list;
    ~local_list() { free_skip_area_list(&list); }
};

} // namespace

outcome update_trelmo_bios_from_file(const bios_region& bios, const char* path,
                                     const cpu_info* cpu)
{
    flash_device& flash = bios.flash();
    static sector_buffer sector_buf;
    uint8_t* const sector = sector_buf.fresh();
    local_list keep;
    if (init_skip_area_list(&keep.list) != 0 ||
        append_skip_area_list(&keep.list, trelmo_keep_offset, trelmo_keep_size) != 0)
        return outcome::failed("alloc error.");
    if (check_skip_area_list_order(&keep.list) != 0)
        return outcome::failed("skip_area_list order error.");

    // The image is read whole before the flash is touched: a file that
    // cannot be read to its end stops the run with every sector as it was.
    std::vector<uint8_t> image;
    if (outcome read = load_input(path, trelmo_image_size, &image, "read file error"); !read.ok())
        return read;
    if (image.size() != trelmo_image_size)
        return outcome::refused("file size error");
    // MAC0 and the scrambled copy of the serial number stay the board's;
    // MAC1 (LH) and the plain copy of the serial number come from the image.
    announce_numbers(bios, image.data() + trelmo_region_in_image, cpu,
                     {rec::mac1, rec::serial_plain});
    con_printf("Updating TRELMO flash BIOS ROM data from %s:\n", path);

    flash.get_spi()->enable_spi_access(1);
    sector_merger m{flash, trelmo_flash_base, trelmo_image_size, sector, trelmo_steps};
    init_skip_copier(&m.copier, &keep.list);
    for (uint32_t p = 0; p < trelmo_image_size; p += flash_device::sector_size) {
        const int whole = m.gather(p, [&image](uint32_t off, uint8_t* dst, int len) {
            std::copy_n(image.begin() + off, len, dst);
            return true;
        });
        if (outcome written = m.write(p, whole == 1); !written.ok())
            return written;
    }
    print_progress(trelmo_image_size, trelmo_image_size, trelmo_done);
    con_printf("\n");
    return m.report();
}
