/*
 * Builds the app's English and Chinese lookup tables from one static row array and translates keys
 * with them. keys() turns each row into entries of the "en" and "zh" tables, skipping null cells
 * and mapping the Same marker to the key itself. Translator is a process-wide singleton built from
 * those tables, the system locale and an en_US fallback. translate() tries the table for the
 * locale's language and territory, then the first table of its language, then the same two steps
 * for the fallback locale, and finally returns the key untranslated.
 */
#include "i18n/apptranslations.h"

namespace talvora {

namespace {

// One key with its English and Chinese text; a null cell leaves the key out of that language's
// table.
struct Row {
    const char *key;
    const char *english;  // nullptr: no row; "" never used
    const char *chinese;  // nullptr: no row
};

// keys() compares the cell against this pointer, not the text, to tell a self-mapped row from a
// real English text.
constexpr const char *Same = "\x01"; // the English row maps the key to itself

// A named constant, so that sloganKey() returns exactly the key of the slogan row, double spaces
// included.
constexpr const char *Slogan = "Ask  anything,  create  freely.";

// In the order of the English table, then the keys that stand in the Chinese table only, then the program's own texts.
const Row rows[] = {
    {"V4 Style", Same, "V4风格"},
    {"English Translation", Same, "英语翻译"},
    {"New Chat", Same, "新对话"},
    {"Got message. Please wait... 😄", Same, "收到消息。正在生成图片，请稍后..."},
    {"Inconsistent password", Same, "密码不一致"},
    {"OpenApp", Same, "打开应用"},
    {Slogan, Same, "有 问 必 答 ， 随 心 创 作 。"},
    {"Next", Same, "下一步"},
    {"Already a member? ", Same, "已经有帐号？"},
    {"Sign In", Same, "立即登录"},
    {"Not a member? ", Same, "还没有帐号？"},
    {"Sign up now >", Same, "立即注册 >"},
    {"Creating an account means you’re okay with our Terms of Service, Privacy Policy, and our default "
     "Notification Settings.",
     Same, "注册即代表同意我们的服务条款，隐私政策和默认通知设置。"},
    {"Register", Same, "注册"},
    {"Already a member?", Same, "已经有帐号？"},
    {"Password", Same, "密码"},
    {"Confirm Password", Same, "确认密码"},
    {"Invite Code", Same, "邀请码"},
    {"Optimization", "UpSample", "放大"},
    {"Change", Same, "微调"},
    {"No Chat Window.", Same, "没有对话窗口。"},
    {"Enter any content...", Same, "输入内容以开始..."},
    {"Cancel", Same, "取消"},
    {"Panel", Same, "辅助面板"},
    {"Prompt Translate", Same, "提示词翻译"},
    {"Chat List", Same, "对话列表"},
    {"New", Same, "新对话"},
    {"Create A New Chat", Same, "创建新对话"},
    {"Discover", Same, "发现"},
    {"History", Same, "历史对话"},
    {"Fast Generate", Same, "快速开始"},
    {"Earse Storage", Same, "清除缓存"},
    {"The Chat Restart from here", Same, "对话从这里重新开始"},
    {"Close", Same, "关闭"},
    {"Config", Same, "配置"},
    {"Functional Modules", Same, "功能模块"},
    {"Talvora", Same, nullptr},
    {"Language Translation", Same, "语言翻译"},
    {"Translate", Same, "翻译"},
    {"MJ Drawings", Same, "MJ绘画"},
    {"Task timed out, please try again", Same, "任务超时，请重试"},
    {"Great Success!", Same, "非常成功！"},
    {"Email", Same, "电子邮件地址"},
    {"show", Same, "显示"},
    {"Get discoverList config error!", Same, "获取『发现页列表配置数据』遇到不可控错误！"},
    {"Translate:", Same, "翻译:"},
    {"Art Style", Same, "艺术风格"},
    {"Setting", Same, "设置"},
    {"Use Skills", Same, "使用技巧"},
    {"Sign out", Same, "退出"},
    {"Coin Balance", Same, "KX 币"},
    {"Check In", Same, "签到"},
    {"No Invite Code", Same, "暂无邀请码"},
    {"Used", Same, "已使用"},
    {"Copy", Same, "复制"},
    {"Share To Your Friends", Same, "分享给好友"},
    {"Feedback", Same, "反馈"},
    {"Terms of Service", Same, "服务协议"},
    {"Privacy Policy", Same, "隐私协议"},
    {"Saved", Same, "已保存"},
    {"Replace", Same, "替换"},
    {"History Message Count must Integer", Same, "携带的消息数必须是整数"},
    {"Enter History Message Count...", Same, "填写携带的消息数..."},
    {"Enter description...", Same, "填写描述..."},
    {"Enter prompt...", Same, "填写提示词..."},
    {"Enter title...", Same, "填写标题..."},
    {"Enter emoji...", Same, "选择图标..."},
    {"Network Error.", Same, "网络错误"},
    {"Get InviteCode error!", Same, "获取邀请码失败！"},
    // The context menu of text fields (beside "Copy" above).
    {"Cut", Same, "剪切"},
    {"Paste", Same, "粘贴"},
    {"Select All", Same, "全选"},
    {"Plase agress our terms.", nullptr, "请确认阅读服务条款"},
    {"Process:", nullptr, "任务进度："},
    {"Prompt:", nullptr, "提示词："},
    {"Share picture", nullptr, "分享图片"},
    {"Share", nullptr, "分享"},
    {"Picture Upsample, Please waitting...", nullptr, "图片放大中，请稍后..."},
    {"Picture Variation, Please waitting...", nullptr, "图片微调中，请稍候..."},
    {"defaultTitle", nullptr, "标题"},
    {"emojiIcon", nullptr, "图标"},
    {"prompt", nullptr, "提示词"},
    {"describe", nullptr, "简介"},
    {"defaultSendMessageCount", nullptr, "上下文消息个数"},
    {"Chat Config", nullptr, "聊天设置"},
    {"Editor", nullptr, "辅助面版"},
    {"Save", nullptr, "保存"},
    {"Support", nullptr, "支持"},
    {"Popular", nullptr, "流行"},
    {"Email unverified", nullptr, "电子邮件地址未验证"},
    {"Resend", nullptr, "重发验证邮件"},
    {"has been sent", nullptr, "验证邮件已发送"},
    {"(If have)", nullptr, "(若有)"},
    // Texts the program shows of its own.
    {"Some stored chats could not be read.", Same, "部分已保存的对话无法读取。"},
    {"The request setting \"%1\" must be %2, not %3.", Same, "请求设置“%1”必须是%2，而不是%3。"},
    {"a number", Same, "数字"},
    {"a whole number", Same, "整数"},
    {"The chat settings could not be stored.", Same, "聊天设置未能保存。"},
    {"Your stored chats could not be opened, so you were signed out.", Same, "无法打开已保存的聊天记录，已退出登录。"},
    {"Your chats could not be saved; Talvora keeps trying.", Same, "聊天记录无法保存，Talvora 会继续重试。"},
    {"No credential store is available: you stay signed in until Talvora quits.", Same,
     "没有可用的凭据存储：登录状态仅保持到 Talvora 退出。"},
    {"This preset cannot start a chat.", Same, "此预设无法创建对话。"},
    {"The save dialog could not be opened.", Same, "无法打开保存对话框。"},
};

// "zh_CN" gives "zh"; a name without an underscore is returned whole.
QString languageOf(const QString &tableName) { return tableName.section(QLatin1Char('_'), 0, 0); }

QString localeName(const QLocale &locale)
{
    // English in the United States gives "en_US", the form of the first lookup in translate().
    return QLocale::languageToCode(locale.language()) + QLatin1Char('_') +
           QLocale::territoryToCode(locale.territory());
}

} // namespace

QMap<QString, AppTranslations::Table> AppTranslations::keys()
{
    Table en;
    Table zh;
    for (const Row &row : rows) {
        const QString key = QString::fromUtf8(row.key);
        // A row with a null English cell has no entry in "en", so translate() goes on to the
        // fallback or returns the key.
        if (row.english)
            en.insert(key, row.english == Same ? key : QString::fromUtf8(row.english));
        if (row.chinese)
            zh.insert(key, QString::fromUtf8(row.chinese));
    }
    // QMap::insert replaces, so for a key repeated across rows the later row wins; the tables are
    // named by language alone.
    return {{QStringLiteral("en"), en}, {QStringLiteral("zh"), zh}};
}

QString AppTranslations::sloganKey() { return QString::fromUtf8(Slogan); }

Translator &Translator::instance()
{
    // A function-local static: built on the first call, and initialized once even if several
    // threads call at once.
    static Translator translator;
    return translator;
}

// The locale starts as the system's and the fallback as en_US, so translation works with no setup.
Translator::Translator()
    : m_tables(AppTranslations::keys())
    , m_locale(QLocale::system())
    , m_fallback(QLocale(QLocale::English, QLocale::UnitedStates))
{
}

// nullopt makes translate() return every key unchanged.
void Translator::setLocale(std::optional<QLocale> locale) { m_locale = std::move(locale); }

// nullopt skips the fallback steps.
void Translator::setFallbackLocale(std::optional<QLocale> locale) { m_fallback = std::move(locale); }

QString Translator::translate(const QString &key) const
{
    if (!m_locale)
        return key;
    // A table for the language and country.
    if (auto full = m_tables.constFind(localeName(*m_locale)); full != m_tables.constEnd() && full->contains(key))
        return full->value(key);
    // The table of the language.
    const QString language = QLocale::languageToCode(m_locale->language());
    // Only the first table of the language, in key order, is consulted; the break stops at it even
    // when the key is missing. For zh_CN: "zh_CN" is not found, then "zh" is tried, then the
    // fallback tables "en_US" and "en".
    for (auto it = m_tables.constBegin(); it != m_tables.constEnd(); ++it) {
        if (languageOf(it.key()) == language) {
            if (it->contains(key))
                return it->value(key);
            break;
        }
    }
    // The fallback's language table is found by its exact name, not by scanning like the step
    // above.
    if (m_fallback) {
        if (auto full = m_tables.constFind(localeName(*m_fallback)); full != m_tables.constEnd() && full->contains(key))
            return full->value(key);
        if (auto lang = m_tables.constFind(QLocale::languageToCode(m_fallback->language()));
            lang != m_tables.constEnd() && lang->contains(key))
            return lang->value(key);
    }
    // A key found in no table is shown as it is.
    return key;
}

} // namespace talvora
