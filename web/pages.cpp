// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/pages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace web {
namespace {

using device::Language;

// Every text of the web pages, in one language.
struct PageTexts {
    const char* htmlLang;
    const char* otherLang;  // the switch's parameter value
    const char* otherName;  // and its label
    const char* siteTitle;
    const char* fleetHeading;
    const char* serial;
    const char* type;
    const char* lastStart;
    const char* lastStop;
    const char* verdict;
    const char* inside;
    const char* excursionsIn;  // followed by the period
    const char* outsideIn;
    const char* lastDownload;
    const char* host;
    const char* drift;
    const char* driftNote;
    const char* daysSuffix;  // "7 d" / "7 天"
    const char* filterSerial;
    const char* filterSince;
    const char* filterUntil;
    const char* any;
    const char* pass;
    const char* alarm;
    const char* apply;
    const char* clear;
    const char* previous;
    const char* next;
    const char* pageWord;      // "Page" before "n / N"
    const char* loggersShown;  // after the count
    const char* noTrips;
    const char* noMatch;
    const char* tripHeading;
    const char* graph;
    const char* summary;
    const char* analysis;
    const char* verdictHeading;
    const char* profile;
    const char* downloads;
    const char* pdf;
    const char* csv;
    const char* xls;
    const char* back;
    const char* tripsOf;
    const char* allTrips;
    const char* older;
    const char* note;
    const char* samples;
    const char* excursions;
    const char* outside;
    const char* firstDownload;
    const char* open;
    const char* unreadable;
    const char* dataFrom;
    const char* generatedAt;
    const char* typeNames[4];  // disposable, dry ice, temperature, temperature and humidity
    const char* statisticsLogger;
    const char* statisticsComputed;
    const char* statisticsFirst;
    const char* statisticsFigure;
    const char* rule;
    const char* zone;
    const char* allowed;
    const char* counted;
    const char* status;
    const char* firstAlarm;
    const char* direction;
    const char* start;
    const char* end;
    const char* duration;
    const char* errorTitle;
    const char* badRequest;
    const char* needToken;
    const char* notFound;
    const char* notAllowed;
    const char* tooLarge;
    const char* unavailable;
    const char* unavailableHint;
    const char* failed;
    const char* signIn;
    const char* token;
    const char* tokenRefused;
    const char* backHome;
};

constexpr PageTexts kChinese = {
    "zh-CN",
    "en",
    "English",
    "记录仪总览",
    "每台记录仪的最近一次行程",
    "序列号",
    "类型",
    "最近行程开始",
    "最近行程结束",
    "判定",
    "限值内时间占比",
    "超限次数",
    "超限时长",
    "最近下载",
    "下载主机",
    "时钟偏差",
    "时钟偏差：下载时记录仪时钟减去记录仪时区的电脑时钟（时区未知时为--"
    "）；较早存档的行程为记录仪时钟减去下载时刻（UTC），含时区差。",
    " 天",
    "序列号包含",
    "最近行程开始于",
    "至",
    "全部",
    "合格",
    "报警",
    "筛选",
    "清除筛选",
    "上一页",
    "下一页",
    "页",
    "台记录仪",
    "档案中还没有任何行程。",
    "没有符合筛选条件的记录仪。",
    "行程",
    "温湿度曲线",
    "概要",
    "数据分析",
    "判定结果",
    "报警规则",
    "下载",
    "PDF 报告",
    "CSV 数据",
    "Excel 工作簿",
    "返回总览",
    "的全部行程",
    "全部行程",
    "更早的行程",
    "备注",
    "样本数",
    "超限次数",
    "超限时长",
    "首次下载",
    "打开",
    "无法读取",
    "数据来源",
    "生成时间",
    {"一次性温度记录仪", "干冰温度记录仪", "温度记录仪", "温湿度记录仪"},
    "记录仪自算",
    "由样本计算",
    "首次出现",
    "指标",
    "规则",
    "区间",
    "允许",
    "累计",
    "状态",
    "首次报警",
    "方向",
    "开始",
    "结束",
    "时长",
    "出错了",
    "请求无效",
    "需要访问令牌",
    "没有这个页面",
    "不支持此请求方法",
    "请求过大",
    "档案暂时无法访问",
    "服务器会在下次请求时重新连接，请稍后刷新页面。",
    "处理请求时出错",
    "登录",
    "访问令牌",
    "令牌不正确。",
    "返回总览",
};

constexpr PageTexts kEnglish = {
    "en",
    "zh",
    "中文",
    "Logger overview",
    "The latest trip of every logger",
    "Serial",
    "Type",
    "Last trip started",
    "Last trip stopped",
    "Verdict",
    "Time inside limits",
    "Excursions,",
    "Out of limits,",
    "Last download",
    "Downloaded on",
    "Clock drift",
    "Clock drift: the logger's clock less the PC's clock in the logger's zone, measured at the "
    "download (-- where the zone was not known); for a trip archived before that was kept, the "
    "logger's clock less the moment of download (UTC), a zone's offset included.",
    " d",
    "Serial contains",
    "Last trip from",
    "to",
    "any",
    "PASS",
    "ALARM",
    "Filter",
    "Clear",
    "Previous",
    "Next",
    "Page",
    "loggers",
    "The archive holds no trips yet.",
    "No logger matches the filter.",
    "Trip",
    "Temperature and humidity graph",
    "Summary",
    "Analysis",
    "Verdict",
    "Alarm profile",
    "Downloads",
    "PDF report",
    "CSV data",
    "Excel workbook",
    "Back to the overview",
    ": every trip",
    "Every trip",
    "Older trips",
    "Note",
    "Samples",
    "Excursions",
    "Out of limits",
    "First download",
    "Open",
    "cannot be read",
    "Data from",
    "Made at",
    {"Single-use temperature logger", "Dry-ice temperature logger", "Temperature logger",
     "Temperature and humidity logger"},
    "Logger's own",
    "From the samples",
    "First reached",
    "Figure",
    "Rule",
    "Zone",
    "Allowed",
    "Counted",
    "Status",
    "First alarm",
    "Direction",
    "Start",
    "End",
    "Duration",
    "Something went wrong",
    "The request is not valid",
    "An access token is needed",
    "No such page",
    "This request method is not served",
    "The request is too large",
    "The archive cannot be reached right now",
    "The server connects again at the next request; reload the page in a moment.",
    "The request could not be answered",
    "Sign in",
    "Access token",
    "That token is not the right one.",
    "Back to the overview",
};

// The signatures' texts.
struct SignatureTexts {
    const char* heading;
    const char* none;
    const char* unreadable;
    const char* signer;
    const char* meaning;
    const char* comment;
    const char* timeUtc;
    const char* timeZoned;
    const char* zoneUnknown;
    const char* fingerprint;
    const char* check;
    const char* reviewed;
    const char* approved;
    const char* rejected;
    const char* trusted;     // valid, over this record's bytes, by a trusted key: name follows
    const char* invalid;     // the signature does not verify
    const char* otherBytes;  // valid, over other bytes than this record's
    const char* untrusted;   // valid, by a key no trusted keys file names
};

constexpr SignatureTexts kChineseSignatures = {
    .heading = "签名",
    .none = "此记录没有签名。",
    .unreadable = "无法读取签名：",
    .signer = "签名人",
    .meaning = "含义",
    .comment = "说明",
    .timeUtc = "签名时间（UTC）",
    .timeZoned = "记录仪时区",
    .zoneUnknown = "时区未知",
    .fingerprint = "密钥指纹",
    .check = "核验",
    .reviewed = "已审阅",
    .approved = "已批准",
    .rejected = "已拒绝",
    .trusted = "有效，受信任：",
    .invalid = "无效：签名或所签内容已被改动",
    .otherBytes = "签名有效，但所签的不是此记录现在的数据",
    .untrusted = "签名有效，但密钥不在受信任密钥文件中",
};

constexpr SignatureTexts kEnglishSignatures = {
    .heading = "Signatures",
    .none = "This record has no signatures.",
    .unreadable = "The signatures cannot be read: ",
    .signer = "Signed by",
    .meaning = "Meaning",
    .comment = "Comment",
    .timeUtc = "Signed (UTC)",
    .timeZoned = "In the logger's zone",
    .zoneUnknown = "zone unknown",
    .fingerprint = "Key fingerprint",
    .check = "Check",
    .reviewed = "Reviewed",
    .approved = "Approved",
    .rejected = "Rejected",
    .trusted = "Valid, trusted: ",
    .invalid = "Not valid: the signature or what it signs was changed",
    .otherBytes = "Valid, but over other bytes than this record's",
    .untrusted = "Valid, but by a key no trusted keys file names",
};

const PageTexts& TextsOf(Language language) {
    return language == Language::English ? kEnglish : kChinese;
}

const char* TypeText(device::DeviceType type, const PageTexts& x) {
    switch (type) {
        case device::DeviceType::Disposable:
            return x.typeNames[0];
        case device::DeviceType::RepetitiveTI:
            return x.typeNames[1];
        case device::DeviceType::RepetitiveT:
            return x.typeNames[2];
        case device::DeviceType::RepetitiveTH:
            return x.typeNames[3];
    }
    return x.typeNames[0];
}

// The length of the UTF-8 sequence at text[i], 0 when it is no valid one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and beyond U+10FFFF are no valid UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    // C1 controls.
    if (cp >= 0x80 && cp <= 0x9F) return 0;
    return n;
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// params with the given keys set (an empty value removes the key).
QueryParams With(const QueryParams& params,
                 std::initializer_list<std::pair<std::string, std::string>> changes) {
    QueryParams out = params;
    for (const auto& [key, value] : changes) {
        out.erase(key);
        if (!value.empty()) out.emplace(key, value);
    }
    return out;
}

// The parameter lang only: what every link keeps so that a chosen language stays chosen.
QueryParams LangOnly(const QueryParams& params) {
    QueryParams out;
    if (const auto found = params.find("lang"); found != params.end()) {
        out.emplace("lang", found->second);
    }
    return out;
}

std::string Param(const QueryParams& params, std::string_view key) {
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

std::string Page(const PageTexts& x, const std::string& title, const std::string& body,
                 const QueryParams& params) {
    std::string html;
    html.reserve(body.size() + 1024);
    html += "<!DOCTYPE html>\n<html lang=\"";
    html += x.htmlLang;
    html +=
        "\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\">\n<title>";
    html += Escape(title);
    html += "</title>\n<link rel=\"stylesheet\" href=\"/static/web.css\">\n</head>\n<body>\n";
    html += "<header><a class=\"home\" href=\"/";
    html += Escape(QueryString(LangOnly(params)));
    html += "\">";
    html += x.siteTitle;
    html += "</a><a class=\"lang\" id=\"lang-switch\" hreflang=\"";
    html += x.otherLang;
    html += "\" href=\"";
    html += Escape(QueryString(With(params, {{"lang", x.otherLang}})));
    html += "\">";
    html += x.otherName;
    html += "</a></header>\n<main>\n";
    html += body;
    html += "</main>\n</body>\n</html>\n";
    return html;
}

std::string Cell(std::string_view text, const char* cls = nullptr) {
    std::string out = cls ? std::string("<td class=\"") + cls + "\">" : std::string("<td>");
    out += Escape(text);
    out += "</td>";
    return out;
}

std::string VerdictCell(bool alarm, const PageTexts& x) {
    return std::string("<td class=\"verdict ") + (alarm ? "alarm\">" : "pass\">") +
           (alarm ? x.alarm : x.pass) + "</td>";
}

std::string DriftText(const std::optional<std::int64_t>& drift, Language language) {
    if (!drift) return "--";
    const std::uint64_t magnitude = *drift < 0 ? static_cast<std::uint64_t>(-(*drift + 1)) + 1
                                               : static_cast<std::uint64_t>(*drift);
    return (*drift < 0 ? "−" : "+") + viewer::DurationText(magnitude, language);
}

std::string ShareOrDash(const std::optional<double>& share) {
    return share ? viewer::ShareText(*share) : std::string("--");
}

void Rows(std::string& html, const std::vector<viewer::Row>& rows) {
    for (const viewer::Row& r : rows) {
        html += "<tr><th scope=\"row\">" + Escape(r.label) + "</th>" + Cell(r.value) + "</tr>\n";
    }
}

}  // namespace

Language PageLanguage(std::string_view acceptLanguage, std::string_view langParam) {
    if (langParam == "en") return Language::English;
    if (langParam == "zh") return Language::Chinese;
    // The highest q of each language; the first named wins a tie.
    double best = -1;
    Language chosen = Language::Chinese;
    std::size_t at = 0;
    while (at < acceptLanguage.size()) {
        std::size_t end = acceptLanguage.find(',', at);
        if (end == std::string_view::npos) end = acceptLanguage.size();
        std::string_view item = acceptLanguage.substr(at, end - at);
        at = end + 1;
        double q = 1;
        if (const std::size_t semi = item.find(';'); semi != std::string_view::npos) {
            std::string_view rest = item.substr(semi + 1);
            item = item.substr(0, semi);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            if (rest.size() > 2 && rest.substr(0, 2) == "q=") {
                q = 0;
                std::string value(rest.substr(2));
                char* stop = nullptr;
                q = std::strtod(value.c_str(), &stop);
                if (stop == value.c_str()) q = 0;
            }
        }
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        std::string tag;
        for (const char c : item.substr(0, 2))
            tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool separated = item.size() == 2 || (item.size() > 2 && item[2] == '-');
        if (!separated || (tag != "zh" && tag != "en") || q <= 0) continue;
        if (q > best) {
            best = q;
            chosen = tag == "en" ? Language::English : Language::Chinese;
        }
    }
    return chosen;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (u < 0x20 && c != '\n' && c != '\t') {
                    out += "\xEF\xBF\xBD";
                } else if (u == 0x7F) {
                    out += "\xEF\xBF\xBD";
                } else if (u >= 0x80) {
                    const std::size_t n = Utf8Length(text, i);
                    if (n == 0) {
                        out += "\xEF\xBF\xBD";
                        ++i;
                        continue;
                    }
                    out.append(text.substr(i, n));
                    i += n;
                    continue;
                } else {
                    out += c;
                }
        }
        ++i;
    }
    return out;
}

std::string QueryString(const QueryParams& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        out += out.empty() ? '?' : '&';
        out += PercentEncode(key);
        out += '=';
        out += PercentEncode(value);
    }
    return out;
}

std::string_view StyleSheet() {
    return R"css(:root { color-scheme: light; --pass: #176b2c; --alarm: #b00020; --line: #d0d4da; }
body { font-family: "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; margin: 0;
  color: #1d2330; background: #f6f7f9; }
header { display: flex; justify-content: space-between; align-items: center;
  padding: 0.6rem 1.2rem; background: #23395b; }
header a { color: #fff; text-decoration: none; }
header .home { font-weight: bold; font-size: 1.1rem; }
header .lang { border: 1px solid #fff8; border-radius: 4px; padding: 0.15rem 0.6rem; }
main { padding: 1rem 1.2rem 2rem; }
h1 { font-size: 1.35rem; margin: 0.2rem 0 0.8rem; }
h2 { font-size: 1.1rem; margin: 1.4rem 0 0.5rem; }
table { border-collapse: collapse; background: #fff; font-size: 0.88rem; }
th, td { border: 1px solid var(--line); padding: 0.3rem 0.5rem; text-align: left;
  vertical-align: top; }
thead th { background: #e8ecf2; white-space: nowrap; }
thead th a { color: inherit; }
td.key { font-family: monospace; white-space: nowrap; }
td.time { white-space: nowrap; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
.verdict { font-weight: bold; }
.pass { color: var(--pass); }
.alarm { color: var(--alarm); }
.banner { display: inline-block; padding: 0.3rem 0.8rem; border-radius: 4px; color: #fff;
  font-weight: bold; }
.banner.pass { background: var(--pass); }
.banner.alarm { background: var(--alarm); }
form.filter { display: flex; flex-wrap: wrap; gap: 0.6rem; align-items: end;
  margin-bottom: 0.8rem; }
form.filter label { display: flex; flex-direction: column; font-size: 0.8rem; }
.pager { margin: 0.8rem 0; display: flex; gap: 1rem; align-items: center; }
.note, footer { color: #5a6272; font-size: 0.8rem; }
figure { margin: 0; background: #fff; border: 1px solid var(--line); display: inline-block; }
figure svg { display: block; max-width: 100%; height: auto; }
.columns { display: flex; flex-wrap: wrap; gap: 1.5rem; }
ul.downloads { list-style: none; padding: 0; display: flex; gap: 1rem; }
ul.downloads a { display: inline-block; padding: 0.3rem 0.8rem; border: 1px solid #23395b;
  border-radius: 4px; color: #23395b; text-decoration: none; background: #fff; }
.wide { overflow-x: auto; }
table + table { margin-top: 0.8rem; }
.error { background: #fff; border-left: 4px solid var(--alarm); padding: 0.8rem 1rem; }
)css";
}

std::string LoggerTimeText(const device::LoggerTime& t) {
    std::string text = device::FormatIsoTime(t);
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    return text;
}

namespace {

// seconds as the UTC clock shows them, in strftime's format; "--" outside the calendar.
std::string FormatUtc(archive::UnixSeconds seconds, const char* format) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return "--";
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

std::string UtcText(archive::UnixSeconds seconds) {
    return FormatUtc(seconds, "%Y-%m-%d %H:%M UTC");
}

std::string UtcSecondsText(archive::UnixSeconds seconds) {
    return FormatUtc(seconds, "%Y-%m-%d %H:%M:%S UTC");
}

std::string ZonedText(archive::UnixSeconds seconds, std::string_view zoneOffset, bool iso) {
    const auto digits = [&](std::size_t at) {
        const char a = zoneOffset[at];
        const char b = zoneOffset[at + 1];
        return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
    };
    if (zoneOffset.size() != 6 || (zoneOffset[0] != '+' && zoneOffset[0] != '-') ||
        zoneOffset[3] != ':') {
        return {};
    }
    const int hours = digits(1);
    const int minutes = digits(4);
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) return {};
    const std::int64_t offset = (zoneOffset[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return FormatUtc(seconds + offset, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S ") +
           std::string(zoneOffset);
}

std::string VerdictWord(bool alarm, Language language) {
    const PageTexts& x = TextsOf(language);
    return alarm ? x.alarm : x.pass;
}

std::string FleetHtml(const FleetView& v, Language language) {
    const PageTexts& x = TextsOf(language);
    std::string body;
    body += "<h1>" + std::string(x.fleetHeading) + "</h1>\n";

    // The filter: a plain GET form, so that it works without script.
    const std::string since = Param(v.params, "since");
    const std::string until = Param(v.params, "until");
    const std::string verdict = Param(v.params, "verdict");
    body += "<form class=\"filter\" method=\"get\" action=\"/\">\n";
    if (const std::string lang = Param(v.params, "lang"); !lang.empty()) {
        body += "<input type=\"hidden\" name=\"lang\" value=\"" + Escape(lang) + "\">\n";
    }
    body += "<label>" + std::string(x.filterSerial) +
            "<input type=\"search\" name=\"serial\" maxlength=\"32\" value=\"" +
            Escape(v.query.serial) + "\"></label>\n";
    body += "<label>" + std::string(x.filterSince) +
            "<input type=\"date\" name=\"since\" value=\"" + Escape(since) + "\"></label>\n";
    body += "<label>" + std::string(x.filterUntil) +
            "<input type=\"date\" name=\"until\" value=\"" + Escape(until) + "\"></label>\n";
    body += "<label>" + std::string(x.verdict) + "<select name=\"verdict\">";
    for (const auto& [value, label] :
         {std::pair<const char*, const char*>{"", x.any}, {"pass", x.pass}, {"alarm", x.alarm}}) {
        body += std::string("<option value=\"") + value + "\"" +
                (verdict == value ? " selected" : "") + ">" + label + "</option>";
    }
    body += "</select></label>\n";
    if (v.query.sort != SortKey::Serial || v.query.descending) {
        body += "<input type=\"hidden\" name=\"sort\" value=\"" +
                std::string(SortKeyName(v.query.sort)) + "\">";
        body += std::string("<input type=\"hidden\" name=\"order\" value=\"") +
                (v.query.descending ? "desc" : "asc") + "\">\n";
    }
    body += "<button type=\"submit\">" + std::string(x.apply) + "</button>\n";
    body += "<a href=\"/" + Escape(QueryString(LangOnly(v.params))) + "\">" + x.clear + "</a>\n";
    body += "</form>\n";

    if (v.loggers == 0) {
        body += "<p id=\"empty\">" + std::string(x.noTrips) + "</p>\n";
        return Page(x, x.siteTitle, body, v.params);
    }

    // Each heading sorts by its column; a second click turns the order round.
    const auto heading = [&](SortKey key, const std::string& label) {
        const bool current = v.query.sort == key;
        const bool nextDescending = current && !v.query.descending;
        const QueryParams link = With(v.params, {{"sort", std::string(SortKeyName(key))},
                                                 {"order", nextDescending ? "desc" : "asc"},
                                                 {"page", ""}});
        std::string th = "<th scope=\"col\"";
        if (current)
            th += std::string(" aria-sort=\"") +
                  (v.query.descending ? "descending\"" : "ascending\"");
        th += "><a href=\"/" + Escape(QueryString(link)) + "\">" + Escape(label);
        if (current) th += v.query.descending ? " ▼" : " ▲";
        th += "</a></th>";
        return th;
    };
    body += "<div class=\"wide\"><table id=\"fleet\">\n<thead><tr>";
    body += heading(SortKey::Serial, x.serial);
    body += heading(SortKey::Type, x.type);
    body += heading(SortKey::Start, x.lastStart);
    body += heading(SortKey::Stop, x.lastStop);
    body += heading(SortKey::Verdict, x.verdict);
    body += heading(SortKey::Inside, x.inside);
    constexpr SortKey kExcursionKeys[] = {SortKey::Excursions7, SortKey::Excursions30,
                                          SortKey::Excursions90};
    constexpr SortKey kOutsideKeys[] = {SortKey::Outside7, SortKey::Outside30, SortKey::Outside90};
    const bool english = language == Language::English;
    for (std::size_t w = 0; w < kWindowDays.size(); ++w) {
        const std::string days = std::to_string(kWindowDays[w]) + x.daysSuffix;
        body += heading(kExcursionKeys[w],
                        english ? std::string(x.excursionsIn) + " " + days : days + x.excursionsIn);
        body += heading(kOutsideKeys[w],
                        english ? std::string(x.outsideIn) + " " + days : days + x.outsideIn);
    }
    body += heading(SortKey::Download, x.lastDownload);
    body += heading(SortKey::Host, x.host);
    body += heading(SortKey::Drift, x.drift);
    body += "</tr></thead>\n<tbody>\n";
    for (const FleetRow* r : v.page.rows) {
        const std::string serial = archive::SerialTextOf(r->last);
        const std::string trip =
            "/trips/" + std::to_string(r->last.id) + Escape(QueryString(LangOnly(v.params)));
        body += "<tr data-serial=\"" + Escape(serial) + "\"><td><a href=\"" + trip + "\">" +
                Escape(serial) + "</a> <a class=\"note\" href=\"/trips" +
                Escape(QueryString(With(LangOnly(v.params), {{"serial", serial}}))) + "\">" +
                (english ? "trips" : "行程") + "</a></td>";
        body += Cell(TypeText(r->last.type, x));
        body += Cell(LoggerTimeText(r->last.startTime));
        body += Cell(LoggerTimeText(r->last.stopTime));
        body += VerdictCell(r->figures.alarm, x);
        body += Cell(ShareOrDash(r->figures.insideShare), "num");
        for (const WindowFigures& wf : r->windows) {
            body += Cell(std::to_string(wf.excursions), "num");
            body += Cell(viewer::DurationText(wf.outsideSeconds, language), "num");
        }
        body += Cell(UtcText(r->last.lastDownloaded));
        body += Cell(r->figures.host);
        body += Cell(DriftText(r->figures.clockDriftSeconds, language), "num");
        body += "</tr>\n";
    }
    if (v.page.rows.empty()) {
        body += "<tr><td colspan=\"15\">" + std::string(x.noMatch) + "</td></tr>\n";
    }
    body += "</tbody>\n</table></div>\n";

    body += "<nav class=\"pager\">";
    if (v.page.page > 1) {
        body += "<a rel=\"prev\" href=\"/" +
                Escape(QueryString(With(v.params, {{"page", std::to_string(v.page.page - 1)}}))) +
                "\">" + x.previous + "</a>";
    }
    body += "<span>" + std::string(x.pageWord) + " " + std::to_string(v.page.page) + " / " +
            std::to_string(v.page.pages) + " · " + std::to_string(v.page.matching) + " " +
            x.loggersShown + "</span>";
    if (v.page.page < v.page.pages) {
        body += "<a rel=\"next\" href=\"/" +
                Escape(QueryString(With(v.params, {{"page", std::to_string(v.page.page + 1)}}))) +
                "\">" + x.next + "</a>";
    }
    body += "</nav>\n";
    body += "<p class=\"note\">" + std::string(x.driftNote) + "</p>\n";
    body += "<footer>" + std::string(x.dataFrom) + ": " + Escape(v.archiveName) + " · " +
            x.generatedAt + " " + UtcText(v.generated) + "</footer>\n";
    return Page(x, x.siteTitle, body, v.params);
}

namespace {

std::string MeaningText(std::string_view meaning, const SignatureTexts& t) {
    if (meaning == "reviewed") return t.reviewed;
    if (meaning == "approved") return t.approved;
    if (meaning == "rejected") return t.rejected;
    return std::string(meaning);  // no meaning a signature may carry: shown as it is
}

// The record's signatures: who, what, when (UTC and the logger's zone), the key and the check.
void SignaturesHtml(std::string& body, const TripView& v, Language language) {
    const SignatureTexts& t =
        language == Language::English ? kEnglishSignatures : kChineseSignatures;
    body += "<h2>" + std::string(t.heading) + "</h2>\n";
    const TripSignatures& s = v.signatures;
    if (!s.problem.empty()) {
        body += "<p id=\"signatures\" class=\"error\">" + std::string(t.unreadable) +
                Escape(s.problem) + "</p>\n";
        return;
    }
    if (s.judged.empty()) {
        body += "<p id=\"signatures\" class=\"note\">" + std::string(t.none) + "</p>\n";
        return;
    }
    body += "<table id=\"signatures\">\n<thead><tr><th>" + std::string(t.signer) + "</th><th>" +
            t.meaning + "</th><th>" + t.comment + "</th><th>" + t.timeUtc + "</th><th>" +
            t.timeZoned + "</th><th>" + t.fingerprint + "</th><th>" + t.check +
            "</th></tr></thead>\n<tbody>\n";
    for (const archive::JudgedSignature& j : s.judged) {
        const archive::SignedStatement& st = j.signature.statement;
        const archive::SignatureCheck& c = j.check;
        const bool good = c.problem.empty();
        const std::string check = good               ? t.trusted + c.trustedAs.value_or("")
                                  : !c.valid         ? t.invalid
                                  : !c.matchesRecord ? t.otherBytes
                                                     : t.untrusted;
        const std::string zoned = ZonedText(st.at, v.zoneOffset);
        body += "<tr>" + Cell(st.signer) + Cell(MeaningText(st.meaning, t)) + Cell(st.comment) +
                Cell(UtcSecondsText(st.at), "time") +
                Cell(zoned.empty() ? t.zoneUnknown : zoned, "time") +
                Cell(archive::Fingerprint(j.signature.publicKey), "key") +
                Cell(check, good ? "verdict pass" : "verdict alarm") + "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
}

}  // namespace

std::string TripHtml(const TripView& v, const QueryParams& params, Language language) {
    const PageTexts& x = TextsOf(language);
    const viewer::Texts& rx = viewer::TextsFor(language);
    const std::string serial = archive::SerialTextOf(v.summary);
    const std::string id = std::to_string(v.summary.id);
    std::string body;
    const std::string title =
        std::string(x.tripHeading) + " " + serial + " · " + LoggerTimeText(v.summary.startTime);
    body += "<h1>" + Escape(title) + "</h1>\n";
    body += "<p><span id=\"verdict\" class=\"banner " +
            std::string(v.figures.alarm ? "alarm" : "pass") + "\">" +
            VerdictWord(v.figures.alarm, language) + "</span> <span class=\"note\">" + x.profile +
            ": " + Escape(v.profile) + "</span></p>\n";

    body += "<div class=\"columns\">\n<section><h2>" + std::string(x.summary) +
            "</h2>\n<table id=\"summary\">\n";
    const auto row = [&](const std::string& label, const std::string& value) {
        body += "<tr><th scope=\"row\">" + Escape(label) + "</th>" + Cell(value) + "</tr>\n";
    };
    row(x.serial, serial);
    row(x.type, TypeText(v.summary.type, x));
    row(x.note, v.note);
    row(rx.start, LoggerTimeText(v.summary.startTime));
    row(rx.stop, LoggerTimeText(v.summary.stopTime));
    row(x.samples, std::to_string(v.summary.sampleCount));
    row(x.inside, ShareOrDash(v.figures.insideShare));
    row(x.excursions, std::to_string(v.figures.excursions));
    row(x.outside, viewer::DurationText(v.figures.outsideSeconds, language));
    row(x.firstDownload, UtcText(v.summary.firstDownloaded));
    row(x.lastDownload, UtcText(v.summary.lastDownloaded));
    row(x.host, v.figures.host);
    row(x.drift, DriftText(v.figures.clockDriftSeconds, language));
    body += "</table>\n";
    body += "<h2>" + std::string(x.downloads) + "</h2>\n<ul class=\"downloads\">";
    body +=
        "<li><a id=\"download-pdf\" href=\"/trips/" + id + "/report.pdf\">" + x.pdf + "</a></li>";
    body +=
        "<li><a id=\"download-csv\" href=\"/trips/" + id + "/record.csv\">" + x.csv + "</a></li>";
    body +=
        "<li><a id=\"download-xls\" href=\"/trips/" + id + "/record.xls\">" + x.xls + "</a></li>";
    body += "</ul>\n";
    body += "<p><a href=\"/trips" +
            Escape(QueryString(With(LangOnly(params), {{"serial", serial}}))) + "\">" +
            Escape(serial + x.tripsOf) + "</a> · <a href=\"/" +
            Escape(QueryString(LangOnly(params))) + "\">" + x.back + "</a></p>\n";
    body += "</section>\n";

    body += "<section><h2>" + std::string(x.graph) + "</h2>\n<figure id=\"graph\">" + v.svg +
            "</figure>\n</section>\n</div>\n";
    SignaturesHtml(body, v, language);

    // The verdict's rules and the excursions they count.
    body += "<h2>" + std::string(x.verdictHeading) +
            "</h2>\n<table id=\"rules\">\n<thead><tr><th>" + x.rule + "</th><th>" + x.zone +
            "</th><th>" + x.allowed + "</th><th>" + x.counted + "</th><th>" + x.status +
            "</th><th>" + x.firstAlarm + "</th></tr></thead>\n<tbody>\n";
    for (const viewer::VerdictRuleRow& r : v.verdict.rules) {
        body += "<tr>" + Cell(r.rule) + Cell(r.zone) + Cell(r.allowed) + Cell(r.counted) +
                Cell(r.status, r.alarm ? "verdict alarm" : "verdict pass") + Cell(r.firstAlarm) +
                "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
    if (!v.verdict.excursions.empty()) {
        body += "<table id=\"verdict-excursions\">\n<thead><tr><th>" + std::string(x.rule) +
                "</th><th>" + x.direction + "</th><th>" + x.start + "</th><th>" + x.end +
                "</th><th>" + x.duration + "</th></tr></thead>\n<tbody>\n";
        constexpr std::size_t kShown = 200;  // a page, not a dump: the CSV has every sample
        for (std::size_t i = 0; i < v.verdict.excursions.size() && i < kShown; ++i) {
            const viewer::VerdictExcursionRow& e = v.verdict.excursions[i];
            body += "<tr>" + Cell(e.rule) + Cell(e.direction) + Cell(e.start) + Cell(e.end) +
                    Cell(e.duration, "num") + "</tr>\n";
        }
        if (v.verdict.excursions.size() > kShown) {
            body += "<tr><td colspan=\"5\">… " +
                    std::to_string(v.verdict.excursions.size() - kShown) + "</td></tr>\n";
        }
        body += "</tbody>\n</table>\n";
    }

    // The analysis as the report gives it.
    const viewer::ReportModel& m = v.report;
    body += "<h2>" + std::string(x.analysis) + "</h2>\n<div class=\"columns\">\n";
    body += "<table id=\"record\">\n";
    Rows(body, m.record);
    Rows(body, m.limits);
    Rows(body, m.inside);
    body += "</table>\n";
    body += "<table id=\"statistics\">\n<thead><tr><th>" + std::string(x.statisticsFigure) +
            "</th><th>" + x.statisticsLogger + "</th><th>" + x.statisticsComputed + "</th><th>" +
            x.statisticsFirst + "</th></tr></thead>\n<tbody>\n";
    for (const viewer::StatisticRow& r : m.statistics) {
        body += "<tr><th scope=\"row\">" + Escape(r.label) + "</th>" + Cell(r.logger, "num") +
                Cell(r.computed + (r.differs ? " " + std::string(rx.differs) : ""), "num") +
                Cell(r.firstReached) + "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
    body += "<table id=\"excursions\">\n<thead><tr><th></th><th>" + std::string(rx.count) +
            "</th><th>" + rx.totalDuration + "</th><th>" + rx.longest + "</th><th>" +
            rx.firstStart + "</th></tr></thead>\n<tbody>\n";
    for (const viewer::ExcursionRow& r : m.excursions) {
        body += "<tr><th scope=\"row\">" + Escape(r.label) + "</th>" + Cell(r.count, "num") +
                Cell(r.total, "num") + Cell(r.longest) + Cell(r.first) + "</tr>\n";
    }
    body += "</tbody>\n</table>\n</div>\n";
    if (m.anyDifference) body += "<p class=\"note\">" + Escape(rx.differsNote) + "</p>\n";
    return Page(x, title, body, params);
}

std::string TripListHtml(const std::vector<TripListEntry>& trips, const QueryParams& params,
                         const std::string& nextBefore, Language language) {
    const PageTexts& x = TextsOf(language);
    const std::string serial = Param(params, "serial");
    const std::string title = serial.empty() ? std::string(x.allTrips) : serial + x.tripsOf;
    std::string body = "<h1>" + Escape(title) + "</h1>\n";
    body += "<table id=\"trips\">\n<thead><tr><th>" + std::string(x.serial) + "</th><th>" + x.type +
            "</th><th>" + x.start + "</th><th>" + x.end + "</th><th>" + x.samples + "</th><th>" +
            x.verdict + "</th><th>" + x.inside + "</th><th>" + x.excursions + "</th><th>" +
            x.outside + "</th><th>" + x.lastDownload + "</th><th>" + x.host +
            "</th></tr></thead>\n<tbody>\n";
    for (const TripListEntry& t : trips) {
        const std::string link =
            "/trips/" + std::to_string(t.summary.id) + Escape(QueryString(LangOnly(params)));
        body += "<tr><td><a href=\"" + link + "\">" + Escape(archive::SerialTextOf(t.summary)) +
                "</a></td>" + Cell(TypeText(t.summary.type, x)) +
                Cell(LoggerTimeText(t.summary.startTime)) +
                Cell(LoggerTimeText(t.summary.stopTime)) +
                Cell(std::to_string(t.summary.sampleCount), "num");
        if (t.figures) {
            body += VerdictCell(t.figures->alarm, x) +
                    Cell(ShareOrDash(t.figures->insideShare), "num") +
                    Cell(std::to_string(t.figures->excursions), "num") +
                    Cell(viewer::DurationText(t.figures->outsideSeconds, language), "num");
        } else {
            body += "<td colspan=\"4\">" + std::string(x.unreadable) + "</td>";
        }
        body += Cell(UtcText(t.summary.lastDownloaded)) +
                Cell(t.figures ? t.figures->host : std::string()) + "</tr>\n";
    }
    if (trips.empty()) body += "<tr><td colspan=\"11\">" + std::string(x.noMatch) + "</td></tr>\n";
    body += "</tbody>\n</table>\n";
    if (!nextBefore.empty()) {
        body += "<nav class=\"pager\"><a rel=\"next\" href=\"/trips" +
                Escape(QueryString(With(params, {{"before", nextBefore}}))) + "\">" + x.older +
                "</a></nav>\n";
    }
    body +=
        "<p><a href=\"/" + Escape(QueryString(LangOnly(params))) + "\">" + x.back + "</a></p>\n";
    return Page(x, title, body, params);
}

std::string ErrorHtml(int status, std::string_view detail, const QueryParams& params,
                      Language language) {
    const PageTexts& x = TextsOf(language);
    const char* heading = x.failed;
    const char* hint = nullptr;
    switch (status) {
        case 400:
            heading = x.badRequest;
            break;
        case 401:
            heading = x.needToken;
            break;
        case 404:
            heading = x.notFound;
            break;
        case 405:
            heading = x.notAllowed;
            break;
        case 413:
        case 414:
        case 431:
            heading = x.tooLarge;
            break;
        case 503:
            heading = x.unavailable;
            hint = x.unavailableHint;
            break;
        default:
            break;
    }
    std::string body = "<div class=\"error\" id=\"error\" data-status=\"" + std::to_string(status) +
                       "\"><h1>" + heading + "</h1>\n";
    if (!detail.empty()) body += "<p id=\"error-detail\">" + Escape(detail) + "</p>\n";
    if (hint != nullptr) body += "<p>" + std::string(hint) + "</p>\n";
    if (status == 401) {
        body += "<p><a href=\"/login\">" + std::string(x.signIn) + "</a></p>\n";
    } else {
        body += "<p><a href=\"/" + Escape(QueryString(LangOnly(params))) + "\">" + x.backHome +
                "</a></p>\n";
    }
    body += "</div>\n";
    return Page(x, std::string(heading) + " · " + x.siteTitle, body, LangOnly(params));
}

std::string SignInHtml(bool failed, Language language) {
    const PageTexts& x = TextsOf(language);
    std::string body = "<h1>" + std::string(x.signIn) + "</h1>\n";
    if (failed) body += "<p class=\"error\" id=\"error\">" + std::string(x.tokenRefused) + "</p>\n";
    body += "<form method=\"post\" action=\"/login\"><label>" + std::string(x.token) +
            " <input type=\"password\" name=\"token\" autocomplete=\"current-password\" "
            "required></label> <button type=\"submit\">" +
            x.signIn + "</button></form>\n";
    return Page(x, std::string(x.signIn) + " · " + x.siteTitle, body, {});
}

}  // namespace web
