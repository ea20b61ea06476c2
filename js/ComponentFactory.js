
// Creates an object of the document at `url` with `parent` as its parent.
// Only built-in documents are created: a page never comes from outside the
// program. A bare file name names a document of "qrc:/qml/".
function create(parent, url) {
    var text = String(url);
    var scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
    if (!scheme)
        text = "qrc:/qml/" + text;
    else if (scheme[1].toLowerCase() !== "qrc") {
        console.warn("Failed to load component: " + text + " is not a built-in document");
        return null;
    }
    if (!parent) {
        console.warn("Failed to load component: " + text + " has no parent");
        return null;
    }
    var component = Qt.createComponent(text);
    if (component.status !== Component.Ready) {
        console.warn("Failed to load component: " + component.errorString());
        return null;
    }
    return component.createObject(parent);
}
