// The channel parameters' register map and the rules of the main-settings layouts, as data:
// one constant per quantity and channel, per-channel arrays built from them (their strides
// checked by the compiler), the fields of the tab by id, and for every procedure the order in
// which it reads or writes them. Nothing here talks to the meter or needs Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "meter_shape.h"
#include "register_map.h"

namespace parameters {

using register_map::channel_count;
using register_map::Channels;
using register_map::channels;

// ---------------------------------------------------------------------------------------
// Register map. Holding registers 4xxxxx, input registers 3xxxxx.

// sensor type: position in type_sensors_list
inline constexpr int type_sensors_channel1_reg = 400097;
inline constexpr int type_sensors_channel2_reg = 400129;
inline constexpr int type_sensors_channel3_reg = 400161;
inline constexpr int type_sensors_channel4_reg = 400193;
inline constexpr Channels type_sensors_channel_regs =
    channels(type_sensors_channel1_reg, type_sensors_channel2_reg, type_sensors_channel3_reg,
             type_sensors_channel4_reg, 32);
// installation scheme: position in install_scheme_list
inline constexpr int install_scheme_channel1_reg = 400098;
inline constexpr int install_scheme_channel2_reg = 400130;
inline constexpr int install_scheme_channel3_reg = 400162;
inline constexpr int install_scheme_channel4_reg = 400194;
inline constexpr Channels install_scheme_channel_regs =
    channels(install_scheme_channel1_reg, install_scheme_channel2_reg, install_scheme_channel3_reg,
             install_scheme_channel4_reg, 32);
// pipe circumference, mm
inline constexpr int l_channel1_reg = 449265;
inline constexpr int l_channel2_reg = 449361;
inline constexpr int l_channel3_reg = 449457;
inline constexpr int l_channel4_reg = 449553;
inline constexpr Channels l_channel_regs =
    channels(l_channel1_reg, l_channel2_reg, l_channel3_reg, l_channel4_reg, 96);
// wall thickness, mm
inline constexpr int thicknessmaterial_channel1_reg = 449267;
inline constexpr int thicknessmaterial_channel2_reg = 449363;
inline constexpr int thicknessmaterial_channel3_reg = 449459;
inline constexpr int thicknessmaterial_channel4_reg = 449555;
inline constexpr Channels thicknessmaterial_channel_regs =
    channels(thicknessmaterial_channel1_reg, thicknessmaterial_channel2_reg,
             thicknessmaterial_channel3_reg, thicknessmaterial_channel4_reg, 96);
// lining thickness, mm
inline constexpr int thickness_cover_channel1_reg = 449269;
inline constexpr int thickness_cover_channel2_reg = 449365;
inline constexpr int thickness_cover_channel3_reg = 449461;
inline constexpr int thickness_cover_channel4_reg = 449557;
inline constexpr Channels thickness_cover_channel_regs =
    channels(thickness_cover_channel1_reg, thickness_cover_channel2_reg,
             thickness_cover_channel3_reg, thickness_cover_channel4_reg, 96);
// outer diameter, mm
inline constexpr int d_out_label_channel1_reg = 449271;
inline constexpr int d_out_label_channel2_reg = 449367;
inline constexpr int d_out_label_channel3_reg = 449463;
inline constexpr int d_out_label_channel4_reg = 449559;
inline constexpr Channels d_out_label_channel_regs =
    channels(d_out_label_channel1_reg, d_out_label_channel2_reg, d_out_label_channel3_reg,
             d_out_label_channel4_reg, 96);
// diameter in the transducer plane, mm
inline constexpr int d_pea_channel1_reg = 449273;
inline constexpr int d_pea_channel2_reg = 449369;
inline constexpr int d_pea_channel3_reg = 449465;
inline constexpr int d_pea_channel4_reg = 449561;
inline constexpr Channels d_pea_channel_regs =
    channels(d_pea_channel1_reg, d_pea_channel2_reg, d_pea_channel3_reg, d_pea_channel4_reg, 96);
// axial base, mm
inline constexpr int ax_base_channel1_reg = 449275;
inline constexpr int ax_base_channel2_reg = 449371;
inline constexpr int ax_base_channel3_reg = 449467;
inline constexpr int ax_base_channel4_reg = 449563;
inline constexpr Channels ax_base_channel_regs = channels(
    ax_base_channel1_reg, ax_base_channel2_reg, ax_base_channel3_reg, ax_base_channel4_reg, 96);
// inner diameter, mm
inline constexpr int d_in_channel1_reg = 449277;
inline constexpr int d_in_channel2_reg = 449373;
inline constexpr int d_in_channel3_reg = 449469;
inline constexpr int d_in_channel4_reg = 449565;
inline constexpr Channels d_in_channel_regs =
    channels(d_in_channel1_reg, d_in_channel2_reg, d_in_channel3_reg, d_in_channel4_reg, 96);
// device base, mm
inline constexpr int base_device_channel1_reg = 449279;
inline constexpr int base_device_channel2_reg = 449375;
inline constexpr int base_device_channel3_reg = 449471;
inline constexpr int base_device_channel4_reg = 449567;
inline constexpr Channels base_device_channel_regs =
    channels(base_device_channel1_reg, base_device_channel2_reg, base_device_channel3_reg,
             base_device_channel4_reg, 96);
// axial base of the U-bend layout, mm
inline constexpr int axial_base_channel1_reg = 449281;
inline constexpr int axial_base_channel2_reg = 449377;
inline constexpr int axial_base_channel3_reg = 449473;
inline constexpr int axial_base_channel4_reg = 449569;
inline constexpr Channels axial_base_channel_regs =
    channels(axial_base_channel1_reg, axial_base_channel2_reg, axial_base_channel3_reg,
             axial_base_channel4_reg, 96);
// viscosity, cSt
inline constexpr int viscosity_channel1_reg = 449285;
inline constexpr int viscosity_channel2_reg = 449381;
inline constexpr int viscosity_channel3_reg = 449477;
inline constexpr int viscosity_channel4_reg = 449573;
inline constexpr Channels viscosity_channel_regs =
    channels(viscosity_channel1_reg, viscosity_channel2_reg, viscosity_channel3_reg,
             viscosity_channel4_reg, 96);
// roughness, mm
inline constexpr int Roughness_channel1_reg = 449287;
inline constexpr int Roughness_channel2_reg = 449383;
inline constexpr int Roughness_channel3_reg = 449479;
inline constexpr int Roughness_channel4_reg = 449575;
inline constexpr Channels Roughness_channel_regs =
    channels(Roughness_channel1_reg, Roughness_channel2_reg, Roughness_channel3_reg,
             Roughness_channel4_reg, 96);
// phase velocity, km/s
inline constexpr int phase_velocity_channel1_reg = 449291;
inline constexpr int phase_velocity_channel2_reg = 449387;
inline constexpr int phase_velocity_channel3_reg = 449483;
inline constexpr int phase_velocity_channel4_reg = 449579;
inline constexpr Channels phase_velocity_channel_regs =
    channels(phase_velocity_channel1_reg, phase_velocity_channel2_reg, phase_velocity_channel3_reg,
             phase_velocity_channel4_reg, 96);
// wall material: position in material_list
inline constexpr int material_channel1_reg = 400099;
inline constexpr int material_channel2_reg = 400131;
inline constexpr int material_channel3_reg = 400163;
inline constexpr int material_channel4_reg = 400195;
inline constexpr Channels material_channel_regs = channels(
    material_channel1_reg, material_channel2_reg, material_channel3_reg, material_channel4_reg, 32);
// lining material: position in material_cover_list
inline constexpr int material_cover_channel1_reg = 400100;
inline constexpr int material_cover_channel2_reg = 400132;
inline constexpr int material_cover_channel3_reg = 400164;
inline constexpr int material_cover_channel4_reg = 400196;
inline constexpr Channels material_cover_channel_regs =
    channels(material_cover_channel1_reg, material_cover_channel2_reg, material_cover_channel3_reg,
             material_cover_channel4_reg, 32);
// probe voltage: one register for every channel
inline constexpr int probe_voltage_channel1_reg = 400125;
inline constexpr int probe_voltage_channel2_reg = 400125;
inline constexpr int probe_voltage_channel3_reg = 400125;
inline constexpr int probe_voltage_channel4_reg = 400125;
inline constexpr Channels probe_voltage_channel_regs =
    channels(probe_voltage_channel1_reg, probe_voltage_channel2_reg, probe_voltage_channel3_reg,
             probe_voltage_channel4_reg, 0);
// measurements: 0 off, 1 on
inline constexpr int measurements_channel1_reg = 400122;
inline constexpr int measurements_channel2_reg = 400154;
inline constexpr int measurements_channel3_reg = 400186;
inline constexpr int measurements_channel4_reg = 400218;
inline constexpr Channels measurements_channel_regs =
    channels(measurements_channel1_reg, measurements_channel2_reg, measurements_channel3_reg,
             measurements_channel4_reg, 32);
// automatic gain control: 0 off, 1 on
inline constexpr int ARU_channel1_reg = 400313;
inline constexpr int ARU_channel2_reg = 400314;
inline constexpr int ARU_channel3_reg = 400315;
inline constexpr int ARU_channel4_reg = 400316;
inline constexpr Channels ARU_channel_regs =
    channels(ARU_channel1_reg, ARU_channel2_reg, ARU_channel3_reg, ARU_channel4_reg, 1);
// manual gain
inline constexpr int ku_manual1_reg = 400309;
inline constexpr int ku_manual2_reg = 400310;
inline constexpr int ku_manual3_reg = 400311;
inline constexpr int ku_manual4_reg = 400312;
inline constexpr Channels ku_manual_regs =
    channels(ku_manual1_reg, ku_manual2_reg, ku_manual3_reg, ku_manual4_reg, 1);
// maximum gain
inline constexpr int ku_max1_reg = 400360;
inline constexpr int ku_max2_reg = 400361;
inline constexpr int ku_max3_reg = 400362;
inline constexpr int ku_max4_reg = 400363;
inline constexpr Channels ku_max_regs =
    channels(ku_max1_reg, ku_max2_reg, ku_max3_reg, ku_max4_reg, 1);
// gain in use (input register, low 8 bits)
inline constexpr int k_channel1_reg = 300049;
inline constexpr int k_channel2_reg = 300065;
inline constexpr int k_channel3_reg = 300081;
inline constexpr int k_channel4_reg = 300097;
inline constexpr Channels k_channel_regs =
    channels(k_channel1_reg, k_channel2_reg, k_channel3_reg, k_channel4_reg, 16);
// lower signal power for the gain control
inline constexpr int R_min1_reg = 416398;
inline constexpr int R_min2_reg = 416399;
inline constexpr int R_min3_reg = 416400;
inline constexpr int R_min4_reg = 416401;
inline constexpr Channels R_min_regs = channels(R_min1_reg, R_min2_reg, R_min3_reg, R_min4_reg, 1);
// upper signal power for the gain control
inline constexpr int R_max1_reg = 416402;
inline constexpr int R_max2_reg = 416403;
inline constexpr int R_max3_reg = 416404;
inline constexpr int R_max4_reg = 416405;
inline constexpr Channels R_max_regs = channels(R_max1_reg, R_max2_reg, R_max3_reg, R_max4_reg, 1);
// amplitude control: 0 off, 1 on
inline constexpr int kontrol_amp1_reg = 400364;
inline constexpr int kontrol_amp2_reg = 400365;
inline constexpr int kontrol_amp3_reg = 400366;
inline constexpr int kontrol_amp4_reg = 400367;
inline constexpr Channels kontrol_amp_regs =
    channels(kontrol_amp1_reg, kontrol_amp2_reg, kontrol_amp3_reg, kontrol_amp4_reg, 1);
// probe frequency: position in frequency_list
inline constexpr int probe_frequency_channel1_reg = 400317;
inline constexpr int probe_frequency_channel2_reg = 400318;
inline constexpr int probe_frequency_channel3_reg = 400319;
inline constexpr int probe_frequency_channel4_reg = 400320;
inline constexpr Channels probe_frequency_channel_regs =
    channels(probe_frequency_channel1_reg, probe_frequency_channel2_reg,
             probe_frequency_channel3_reg, probe_frequency_channel4_reg, 1);
// probe length, periods
inline constexpr int probe_lenght_channel1_reg = 400305;
inline constexpr int probe_lenght_channel2_reg = 400306;
inline constexpr int probe_lenght_channel3_reg = 400307;
inline constexpr int probe_lenght_channel4_reg = 400308;
inline constexpr Channels probe_lenght_channel_regs =
    channels(probe_lenght_channel1_reg, probe_lenght_channel2_reg, probe_lenght_channel3_reg,
             probe_lenght_channel4_reg, 1);
// start of the search zone, us
inline constexpr int start_search_channel1_reg = 432961;
inline constexpr int start_search_channel2_reg = 432977;
inline constexpr int start_search_channel3_reg = 432993;
inline constexpr int start_search_channel4_reg = 433009;
inline constexpr Channels start_search_channel_regs =
    channels(start_search_channel1_reg, start_search_channel2_reg, start_search_channel3_reg,
             start_search_channel4_reg, 16);
// end of the search zone, us
inline constexpr int end_search_channel1_reg = 432963;
inline constexpr int end_search_channel2_reg = 432979;
inline constexpr int end_search_channel3_reg = 432995;
inline constexpr int end_search_channel4_reg = 433011;
inline constexpr Channels end_search_channel_regs =
    channels(end_search_channel1_reg, end_search_channel2_reg, end_search_channel3_reg,
             end_search_channel4_reg, 16);
// power threshold, signed 32 bits
inline constexpr int power_limit_channel1_reg = 432965;
inline constexpr int power_limit_channel2_reg = 432981;
inline constexpr int power_limit_channel3_reg = 432997;
inline constexpr int power_limit_channel4_reg = 433013;
inline constexpr Channels power_limit_channel_regs =
    channels(power_limit_channel1_reg, power_limit_channel2_reg, power_limit_channel3_reg,
             power_limit_channel4_reg, 16);
// lower filter frequency: position in top_filter_list
inline constexpr int low_filter_channel1_reg = 400123;
inline constexpr int low_filter_channel2_reg = 400155;
inline constexpr int low_filter_channel3_reg = 400187;
inline constexpr int low_filter_channel4_reg = 400219;
inline constexpr Channels low_filter_channel_regs =
    channels(low_filter_channel1_reg, low_filter_channel2_reg, low_filter_channel3_reg,
             low_filter_channel4_reg, 32);
// upper filter frequency: position in top_filter_list
inline constexpr int top_filter_channel1_reg = 400124;
inline constexpr int top_filter_channel2_reg = 400156;
inline constexpr int top_filter_channel3_reg = 400188;
inline constexpr int top_filter_channel4_reg = 400220;
inline constexpr Channels top_filter_channel_regs =
    channels(top_filter_channel1_reg, top_filter_channel2_reg, top_filter_channel3_reg,
             top_filter_channel4_reg, 32);
// signal power (input registers, signed 32 bits)
inline constexpr int power_signal_channel1_reg = 333139;
inline constexpr int power_signal_channel2_reg = 333141;
inline constexpr int power_signal_channel3_reg = 333143;
inline constexpr int power_signal_channel4_reg = 333145;
inline constexpr Channels power_signal_channel_regs =
    channels(power_signal_channel1_reg, power_signal_channel2_reg, power_signal_channel3_reg,
             power_signal_channel4_reg, 2);
// signal amplitude (input register)
inline constexpr int amplitude_signal_channel1_reg = 316501;
inline constexpr int amplitude_signal_channel2_reg = 316502;
inline constexpr int amplitude_signal_channel3_reg = 316503;
inline constexpr int amplitude_signal_channel4_reg = 316504;
inline constexpr Channels amplitude_signal_channel_regs =
    channels(amplitude_signal_channel1_reg, amplitude_signal_channel2_reg,
             amplitude_signal_channel3_reg, amplitude_signal_channel4_reg, 1);
// median: position in median_list, not the length
inline constexpr int median_channel1_reg = 400101;
inline constexpr int median_channel2_reg = 400133;
inline constexpr int median_channel3_reg = 400165;
inline constexpr int median_channel4_reg = 400197;
inline constexpr Channels median_channel_regs = channels(
    median_channel1_reg, median_channel2_reg, median_channel3_reg, median_channel4_reg, 32);
// averaging
inline constexpr int average_channel1_reg = 416419;
inline constexpr int average_channel2_reg = 416435;
inline constexpr int average_channel3_reg = 416451;
inline constexpr int average_channel4_reg = 416467;
inline constexpr Channels average_channel_regs = channels(
    average_channel1_reg, average_channel2_reg, average_channel3_reg, average_channel4_reg, 16);
// filter type: position in type_filter_list
inline constexpr int type_filter_channel1_reg = 400356;
inline constexpr int type_filter_channel2_reg = 400357;
inline constexpr int type_filter_channel3_reg = 400358;
inline constexpr int type_filter_channel4_reg = 400359;
inline constexpr Channels type_filter_channel_regs =
    channels(type_filter_channel1_reg, type_filter_channel2_reg, type_filter_channel3_reg,
             type_filter_channel4_reg, 1);
// averaging-time coefficient
inline constexpr int k_average_time_channel1_reg = 449331;
inline constexpr int k_average_time_channel2_reg = 449427;
inline constexpr int k_average_time_channel3_reg = 449523;
inline constexpr int k_average_time_channel4_reg = 449619;
inline constexpr Channels k_average_time_channel_regs =
    channels(k_average_time_channel1_reg, k_average_time_channel2_reg, k_average_time_channel3_reg,
             k_average_time_channel4_reg, 96);
// inertia time, s
inline constexpr int inertia_time_channel1_reg = 416485;
inline constexpr int inertia_time_channel2_reg = 416486;
inline constexpr int inertia_time_channel3_reg = 416487;
inline constexpr int inertia_time_channel4_reg = 416488;
inline constexpr Channels inertia_time_channel_regs =
    channels(inertia_time_channel1_reg, inertia_time_channel2_reg, inertia_time_channel3_reg,
             inertia_time_channel4_reg, 1);
// acceleration, m/s2
inline constexpr int acceleration_channel1_reg = 449833;
inline constexpr int acceleration_channel2_reg = 449835;
inline constexpr int acceleration_channel3_reg = 449837;
inline constexpr int acceleration_channel4_reg = 449839;
inline constexpr Channels acceleration_channel_regs =
    channels(acceleration_channel1_reg, acceleration_channel2_reg, acceleration_channel3_reg,
             acceleration_channel4_reg, 2);
// cut-off, m3/h
inline constexpr int cutoff_channel1_reg = 449841;
inline constexpr int cutoff_channel2_reg = 449843;
inline constexpr int cutoff_channel3_reg = 449845;
inline constexpr int cutoff_channel4_reg = 449847;
inline constexpr Channels cutoff_channel_regs =
    channels(cutoff_channel1_reg, cutoff_channel2_reg, cutoff_channel3_reg, cutoff_channel4_reg, 2);
// maximum flow velocity, m/s
inline constexpr int max_rate_channel1_reg = 449333;
inline constexpr int max_rate_channel2_reg = 449429;
inline constexpr int max_rate_channel3_reg = 449525;
inline constexpr int max_rate_channel4_reg = 449621;
inline constexpr Channels max_rate_channel_regs = channels(
    max_rate_channel1_reg, max_rate_channel2_reg, max_rate_channel3_reg, max_rate_channel4_reg, 96);
// maximum dT, us (input registers)
inline constexpr int dt1_reg = 349649;
inline constexpr int dt2_reg = 349651;
inline constexpr int dt3_reg = 349653;
inline constexpr int dt4_reg = 349655;
inline constexpr Channels dt_regs = channels(dt1_reg, dt2_reg, dt3_reg, dt4_reg, 2);
// lower set point, m3/h
inline constexpr int low_stage_channel1_reg = 449849;
inline constexpr int low_stage_channel2_reg = 449851;
inline constexpr int low_stage_channel3_reg = 449853;
inline constexpr int low_stage_channel4_reg = 449855;
inline constexpr Channels low_stage_channel_regs =
    channels(low_stage_channel1_reg, low_stage_channel2_reg, low_stage_channel3_reg,
             low_stage_channel4_reg, 2);
// upper set point, m3/h
inline constexpr int top_stage_channel1_reg = 449857;
inline constexpr int top_stage_channel2_reg = 449859;
inline constexpr int top_stage_channel3_reg = 449861;
inline constexpr int top_stage_channel4_reg = 449863;
inline constexpr Channels top_stage_channel_regs =
    channels(top_stage_channel1_reg, top_stage_channel2_reg, top_stage_channel3_reg,
             top_stage_channel4_reg, 2);
// flow sign: 0 "-", 1 "+"
inline constexpr int sign_stream_channel1_reg = 400106;
inline constexpr int sign_stream_channel2_reg = 400138;
inline constexpr int sign_stream_channel3_reg = 400170;
inline constexpr int sign_stream_channel4_reg = 400202;
inline constexpr Channels sign_stream_channel_regs =
    channels(sign_stream_channel1_reg, sign_stream_channel2_reg, sign_stream_channel3_reg,
             sign_stream_channel4_reg, 32);

// The channels shown (1 up to the number returned) for a meter's shape: by its channel count,
// 1 to 3 as counted, any other count all four.
constexpr int shown_channels(const meter_shape::Shape& shape) {
    return shape.channels >= 1 && shape.channels <= 3 ? shape.channels : channel_count;
}

// ---------------------------------------------------------------------------------------
// Sensor type and scheme: which main-settings layout a pair calls for.

// Codes of the two lists (positions in type_sensors_list and install_scheme_list).
enum SensorType : int { clamp_on = 0, insertion = 1 };
enum Scheme : int { no_scheme = 0, z_scheme, v_scheme, diameter, chord, u_bend };

struct Pair {
    int type;
    int scheme;
    constexpr bool operator==(const Pair&) const = default;
};

// The layout variant of a pair: 0 clamp-on (Z or V), 1 insertion diameter, 2 insertion chord,
// 3 insertion U-bend; nothing for any other pair.
constexpr std::optional<int> variant_of(Pair p) {
    if (p.type == clamp_on && (p.scheme == z_scheme || p.scheme == v_scheme)) return 0;
    if (p.type == insertion) {
        if (p.scheme == diameter) return 1;
        if (p.scheme == chord) return 2;
        if (p.scheme == u_bend) return 3;
    }
    return std::nullopt;
}

// What a rebuilt panel shows instead of a pair that mixes the transducer kinds: clamp-on
// transducers with an insertion scheme become the V scheme, insertion transducers with a
// clamp-on scheme the diameter scheme. Other pairs, those with no scheme among them, stay.
constexpr Pair corrected(Pair p) {
    if (p.type == clamp_on && (p.scheme == diameter || p.scheme == chord || p.scheme == u_bend))
        return {clamp_on, v_scheme};
    if (p.type == insertion && (p.scheme == z_scheme || p.scheme == v_scheme))
        return {insertion, diameter};
    return p;
}

inline constexpr int variant_count = 4;

// ---------------------------------------------------------------------------------------
// Fields of the channel panel by id: every one has a tab-wide text (parameters_fields.h gives
// label, kind, list, references and access of each).

enum class F : std::uint8_t {
    // main settings
    type_sensors,
    install_scheme,
    l,
    thicknessmaterial,
    thickness_cover,
    d_out_label,
    d_pea,
    ax_base,
    d_in,
    base_device,
    axial_base,
    viscosity,
    Roughness,
    phase_velocity,
    material,
    material_cover,
    // the probe voltage, shared by the channels
    probe_voltage,
    // signal settings
    measurements,
    ARU,
    ku_manual,
    ku_max,
    k,
    R_min,
    R_max,
    kontrol_amp,
    probe_frequency,
    probe_lenght,
    start_search,
    end_search,
    power_limit,
    low_filter,
    top_filter,
    power_signal,
    amplitude_signal,
    // result processing
    median,
    average,
    type_filter,
    k_average_time,
    inertia_time,
    acceleration,
    cutoff,
    max_rate,
    dt,
    low_stage,
    top_stage,
    sign_stream,
    count,
    // In a write order: the 2-second pause of the clamp-on layout between the outer diameter
    // and the diameter in the transducer plane.
    pause,
};
inline constexpr std::size_t field_count = static_cast<std::size_t>(F::count);
static_assert(field_count == 46);

using Order = std::span<const F>;

// One layout variant of "Основные параметры": its fields top to bottom, the order the meter
// is read in (variant 1 also reads the phase velocity it does not show) and the order written.
struct Variant {
    Order layout;
    Order read;
    Order write;
};

namespace order {
using enum F;
inline constexpr F layout0[] = {l,
                                d_out_label,
                                d_pea,
                                material,
                                thicknessmaterial,
                                material_cover,
                                thickness_cover,
                                ax_base,
                                Roughness,
                                viscosity,
                                phase_velocity};
inline constexpr F read0[] = {l,
                              d_out_label,
                              d_pea,
                              material,
                              thicknessmaterial,
                              material_cover,
                              thickness_cover,
                              ax_base,
                              viscosity,
                              Roughness,
                              phase_velocity};
inline constexpr F write0[] = {l,        d_out_label,       pause,          d_pea,
                               material, thicknessmaterial, material_cover, thickness_cover,
                               ax_base,  viscosity,         Roughness,      phase_velocity};
inline constexpr F layout1[] = {l,           d_out_label, d_pea,     thicknessmaterial,
                                base_device, ax_base,     Roughness, viscosity};
inline constexpr F read1[] = {l,       d_out_label, d_pea,     thicknessmaterial, base_device,
                              ax_base, viscosity,   Roughness, phase_velocity};
inline constexpr F write1[] = {l,       d_out_label, d_pea,     thicknessmaterial,
                               ax_base, base_device, viscosity, Roughness};
inline constexpr F layout2[] = {d_in, base_device, ax_base};
inline constexpr F write2[] = {d_in, ax_base, base_device};
inline constexpr F layout3[] = {d_in, base_device, axial_base, viscosity};
inline constexpr F write3[] = {d_in, axial_base, base_device, viscosity};

// Sensor type and scheme come first in every main-settings read and write.
inline constexpr F pair[] = {type_sensors, install_scheme};
inline constexpr F probe[] = {probe_voltage};

inline constexpr F signal_layout[] = {measurements,
                                      ARU,
                                      ku_manual,
                                      ku_max,
                                      k,
                                      R_min,
                                      R_max,
                                      kontrol_amp,
                                      probe_frequency,
                                      probe_lenght,
                                      start_search,
                                      end_search,
                                      low_filter,
                                      top_filter,
                                      power_limit,
                                      power_signal,
                                      amplitude_signal};
inline constexpr F signal_read[] = {measurements,
                                    ARU,
                                    k,
                                    ku_manual,
                                    ku_max,
                                    R_max,
                                    R_min,
                                    kontrol_amp,
                                    probe_frequency,
                                    probe_lenght,
                                    start_search,
                                    end_search,
                                    power_limit,
                                    low_filter,
                                    top_filter,
                                    power_signal,
                                    amplitude_signal};
// The filter band goes out only with its own "Ввод", upper frequency first.
inline constexpr F signal_write[] = {measurements, ARU,         ku_manual,    ku_max,
                                     R_max,        R_min,       kontrol_amp,  probe_frequency,
                                     probe_lenght, power_limit, start_search, end_search};
inline constexpr F ku_manual_write[] = {ku_manual};
inline constexpr F ku_max_write[] = {ku_max};
inline constexpr F filter_write[] = {top_filter, low_filter};

// Processing is laid out and read in one order; the dT display is never written.
inline constexpr F processing[] = {median,       average,      type_filter, k_average_time,
                                   inertia_time, acceleration, cutoff,      max_rate,
                                   dt,           low_stage,    top_stage,   sign_stream};
inline constexpr F processing_write[] = {median,       average,      type_filter, k_average_time,
                                         inertia_time, acceleration, cutoff,      max_rate,
                                         low_stage,    top_stage,    sign_stream};
}  // namespace order

inline constexpr std::array<Variant, variant_count> variants{{
    {order::layout0, order::read0, order::write0},
    {order::layout1, order::read1, order::write1},
    {order::layout2, order::layout2, order::write2},
    {order::layout3, order::layout3, order::write3},
}};

// Transactions of read-all: probe voltage, the pair, the variant's main settings, signal
// settings and result processing, one register operation each.
constexpr std::size_t read_all_transactions(int variant) {
    return std::size(order::probe) + std::size(order::pair) +
           variants[static_cast<std::size_t>(variant)].read.size() + std::size(order::signal_read) +
           std::size(order::processing);
}
static_assert(read_all_transactions(0) == 43 && read_all_transactions(1) == 41 &&
              read_all_transactions(2) == 35 && read_all_transactions(3) == 36);

}  // namespace parameters
