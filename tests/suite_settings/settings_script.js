// Reads one setting, changes another and reads it back, all through the
// settings store's automation interface, as an administrator's script would.
//   cscript //nologo settings_script.js READKEY WRITEKEY WRITEVALUE
// WRITEVALUE is stored as a number when it is a whole number, else as text.
// Prints one line per read; exit code 0 done, 1 the store refused, 2 usage.

// JScript passes every argument by value and so cannot receive what
// GetValue writes into its VARIANT argument. A VBScript function hosted by
// the script control receives it by reference and hands it back.
function readSetting(store, key) {
    var control = new ActiveXObject("MSScriptControl.ScriptControl");
    control.Language = "VBScript";
    control.AddObject("store", store);
    control.AddCode("Function ReadSetting(key)\r\n" +
                    "    Dim value\r\n" +
                    "    store.GetValue key, value, 0\r\n" +
                    "    ReadSetting = value\r\n" +
                    "End Function\r\n");
    return control.Run("ReadSetting", key);
}

function show(key, value) {
    if (typeof value == "undefined")
        WScript.Echo(key + " is not set");
    else
        WScript.Echo(key + "=" + value + " (" + typeof value + ")");
}

function hex(n) {
    var text = (n >>> 0).toString(16);
    while (text.length < 8)
        text = "0" + text;
    return "0x" + text;
}

var args = WScript.Arguments;
if (args.length != 3) {
    WScript.Echo("usage: settings_script.js READKEY WRITEKEY WRITEVALUE");
    WScript.Quit(2);
}

var readKey = args.Item(0), writeKey = args.Item(1), text = args.Item(2);
var newValue = /^-?[0-9]+$/.test(text) ? parseInt(text, 10) : text;
try {
    var store = new ActiveXObject("Ravelgate.SettingsStore");
    show(readKey, readSetting(store, readKey));
    // The statuses go into temporaries; a refusal arrives as an exception.
    store.SetValue(writeKey, newValue, 0);
    store.Save(0);
    show(writeKey, readSetting(new ActiveXObject("Ravelgate.SettingsStore"), writeKey));
} catch (e) {
    WScript.Echo("error " + hex(e.number) + ": " + e.message);
    WScript.Quit(1);
}
WScript.Quit(0);
