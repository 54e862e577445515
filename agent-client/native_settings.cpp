#include "agent-client/native_settings.h"

#include <vector>

#include "agent-client/app.h"
#include "agent-client/native_design.h"
#include "agent-client/native_ui.h"
#include "pkg/agentcore/cloud_api.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/textinput.h"
#include "qelo/ui/toggle.h"

namespace agentclient {

int64_t serverRegion(const std::string& server) {
  if (server == agentcore::kDefaultServer) return 0;
  if (server == agentcore::kChinaAccelerationServer) return 1;
  return -1;
}

void nativeUI::setupView(ui::Context& c) {
  card(c, tr("Account", "账户"), [&] {
    serverFields(c);
    field(c, "hostname", tr("Computer name", "电脑名称"), &hostname, false);

    authModeIndex_ = authMode == kAuthModePassword ? 1 : 0;
    c.Key("auth-mode");
    ui::Segmented(c, &authModeIndex_, {"API Key", tr("Email & password", "邮箱与密码")})
        .Disabled(busy)
        .OnChange([this] { authMode = std::string(authModeIndex_ == 0 ? kAuthModeAPIKey : kAuthModePassword); });

    if (authMode == kAuthModePassword) {
      field(c, "email", tr("Email", "邮箱"), &email, false);
      field(c, "password", tr("Password", "密码"), &password, true);
    } else {
      field(c, "api-key", "API Key / User Token", &apiKey, true);
    }

    ui::PrimaryButton(c, busy ? tr("Connecting…", "正在连接…") : tr("Connect", "连接"))
        .Disabled(busy)
        .OnClick([this] { connect(); });
  });
}

void nativeUI::serverFields(ui::Context& c) {
  regionIndex_ = serverRegion(server);
  c.Key("server-region");
  ui::Segmented(c, &regionIndex_, {tr("Global", "国际节点"), tr("China acceleration", "中国加速节点")})
      .Disabled(busy)
      .OnChange([this] {
        server = std::string(regionIndex_ == 0 ? agentcore::kDefaultServer : agentcore::kChinaAccelerationServer);
      });
  field(c, "server", tr("API server", "API 服务器"), &server, false);
}

void nativeUI::field(ui::Context& c, const std::string& id, const std::string& label, std::string* value,
                     bool secret) {
  ui::Column(c).Gap(6).Children([&] {
    ui::Text(c, label).FontSize(12).TextColor(c.Theme()->TextMuted);
    c.Key(id);
    ui::Element input =
        ui::TextInput(c, value).Label(label + tr(" input", "输入框")).WidthPercent(100).Disabled(busy);
    if (secret) input.Password();
  });
}

void nativeUI::settingsView(ui::Context&) {}

}  // namespace agentclient
