// What polkitd gives a .rules file, as far as our rule uses it: polkit.addRule,
// the results, an action with id and lookup(), a subject with local and active.
// Rules are asked in the order they were added; the first that answers with
// something other than null or undefined decides.
var polkit = {
    Result: {
        NO: "no",
        YES: "yes",
        AUTH_SELF: "auth_self",
        AUTH_SELF_KEEP: "auth_self_keep",
        AUTH_ADMIN: "auth_admin",
        AUTH_ADMIN_KEEP: "auth_admin_keep",
        NOT_HANDLED: null
    },
    rules: [],
    addRule: function (rule) { this.rules.push(rule); },
    log: function (message) { print("log: " + message); }
};

function Action(id, details) {
    this.id = id;
    this.details = details;
}
Action.prototype.lookup = function (name) {
    return Object.prototype.hasOwnProperty.call(this.details, name) ? this.details[name] : undefined;
};

function Subject(local, active) {
    this.user = "someone";
    this.groups = ["someone"];
    this.seat = local ? "seat0" : "";
    this.session = "2";
    this.local = local;
    this.active = active;
}
Subject.prototype.isInGroup = function (group) { return this.groups.indexOf(group) >= 0; };
Subject.prototype.isInNetGroup = function () { return false; };

// Prints the answer for one request: the result, or "unhandled".
function ask(id, details, local, active) {
    var action = new Action(id, details);
    var subject = new Subject(local, active);
    for (var i = 0; i < polkit.rules.length; i++) {
        var result = polkit.rules[i](action, subject);
        if (result !== undefined && result !== null) {
            print(String(result));
            return;
        }
    }
    print("unhandled");
}
