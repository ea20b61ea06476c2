import QtQuick 2.7
import QtTest 1.1
import ".."
import Velmora 1.0
import "qrc:/qml"
import "qrc:/styles"

Item {
    id: window
    width: 1024
    height: 768

    property alias style: desktopStyle
    DesktopStyle { id: desktopStyle }
    FontLoader { id: mainFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    FontLoader { id: titleFont; source: "qrc:/fonts/gobold.ttf" }

    UIPatchField {
        id: patchField
        width: parent.width
        height: window.style.defaultWidth
    }

    Browser {
        id: browser
        y: patchField.height
        width: parent.width
        height: parent.height - y
    }

    Component {
        id: fakeDatabase
        QtObject { property int status: 0 }
    }

    Component {
        id: usageComponent
        UICloudSyncUsage { width: 300 }
    }

    Component {
        id: patchColumn
        BrowserPatch { width: 400; height: 400 }
    }

    KorvoTestCase {
        name: "Browser"
        when: windowShown

        readonly property var manager: controller.patchManager
        readonly property var users: controller.userManager
        property int accountCount: 0

        function bank(name) {
            var banks = manager.banks
            for (var i = 0; i < banks.length; ++i)
                if (banks[i].name === name)
                    return banks[i]
            fail("no bank " + name)
        }

        function patchList() {
            return findChild(browser, "patchList")
        }

        function row(index) {
            var list = patchList()
            list.positionViewAtIndex(index, ListView.Contain)
            waitForFrame(list)
            var item = list.itemAtIndex(index)
            verify(item, "no row " + index)
            return item
        }

        function currentRow() {
            return row(manager.patchIndex)
        }

        // The dialog on top of the window.
        function topDialog() {
            var children = window.children
            for (var i = children.length - 1; i >= 0; --i)
                if (children[i].z === 1000 && children[i].visible)
                    return children[i]
            return null
        }

        function closeDialogs() {
            var children = window.children
            for (var i = children.length - 1; i >= 0; --i)
                if (children[i].z === 1000)
                    children[i].destroy()
            wait(0)
        }

        // A new patch of the Local bank, made current.
        function localPatch(name, tags) {
            manager.bank = bank("Factory")
            verify(manager.create(manager.patch, name, "Local", tags || []))
            compare(manager.bank.name, "Local")
            return manager.patch
        }

        function signIn(maxDocs, totalDocs) {
            if (users.user) {
                users.logout()
                tryVerify(function() { return users.user === null })
            }
            var email = "player" + (++accountCount) + "@example.com"
            accounts.addAccount(email, "secret-words", maxDocs, totalDocs)
            users.signin(email, "secret-words")
            tryVerify(function() { return users.user !== null && users.user.maxDocs === maxDocs }, 10000)
        }

        function openSaveDialog() {
            mouseClick(findChild(patchField, "saveButton"))
            var dialog = topDialog()
            verify(dialog, "no save dialog")
            compare(dialog.text, "Save patch")
            waitForFrame(dialog)
            return dialog
        }

        function cleanup() {
            closeDialogs()
            manager.model.clearFilter()
            manager.cloudSyncEnabled = false
            if (users.user) {
                users.logout()
                tryVerify(function() { return users.user === null })
            }
            manager.bank = bank("Factory")
        }

        function test_cloudRowsFromTheQuotaOnAreDisabled() {
            signIn(10, 0)
            var source = manager.patch
            for (var i = 0; i < 12; ++i)
                manager.create(source, "Cloud " + (i < 10 ? "0" : "") + i, "Cloud", [])
            compare(manager.bank.name, "Cloud")
            verify(row(9).enabled)
            verify(!row(10).enabled)
            verify(!row(11).enabled)
            var usage = findChild(browser, "cloudUsage")
            verify(usage.visible)
        }

        function test_favoritesRowNamesItsBankWithoutDelete() {
            var patch = localPatch("Warm Pad")
            manager.addToFavorites(patch)
            manager.bank = bank("Favorites")
            manager.patch = patch
            var item = currentRow()
            compare(findChild(item, "patchName").text, "Warm Pad (Local)")
            verify(!findChild(item, "deleteButton").visible)
            manager.removeFromFavorites(patch)
        }

        // The list builds the rows below its view a frame at a time; a bank
        // with fewer patches must take their place without a warning (the
        // run fails on one) and show its own rows.
        function test_shorterBankWhileRowsAreBuilt() {
            manager.bank = bank("Favorites")
            manager.bank = bank("Factory")
            wait(0)
            localPatch("Lone Bell")
            var count = manager.model.rowCount()
            verify(count < 14) // fewer than the rows the Factory list had built
            waitForFrame(patchList())
            compare(patchList().count, count)
            compare(findChild(currentRow(), "patchName").text, "Lone Bell")
        }

        function test_deleteAsksThenRemoves() {
            var patch = localPatch("Short Pluck")
            var count = manager.model.rowCount()
            var button = findChild(currentRow(), "deleteButton")
            verify(button.visible)
            mouseClick(button)
            var confirm = topDialog()
            compare(confirm.text, "Are you sure you want to delete the selected patch?")
            confirm.yesClicked()
            confirm.destroy()
            compare(manager.model.rowCount(), count - 1)
            verify(manager.patch !== patch)
        }

        function test_deleteOnlyForTheUsersOwnBanks() {
            manager.bank = bank("Factory")
            verify(!findChild(currentRow(), "deleteButton").visible)
            localPatch("Mine")
            verify(findChild(currentRow(), "deleteButton").visible)
        }

        function test_saveFromFactoryProposesACopy() {
            manager.bank = bank("Factory")
            mouseClick(row(0))
            compare(manager.patch.bank.name, "Factory")
            var name = manager.patch.name
            var dialog = openSaveDialog()
            compare(findChild(dialog, "name").value.text, "My " + name)
            verify(!findChild(dialog, "saveButton").enabled)
            verify(findChild(dialog, "saveAsButton").enabled)
            compare(findChild(dialog, "bank").model, ["Local"])
        }

        function test_bankChoiceFollowsCloudSync_data() {
            return [
                { tag: "signed out", signedIn: false, cloudSync: true, banks: ["Local"] },
                { tag: "sync off", signedIn: true, cloudSync: false, banks: ["Local"] },
                { tag: "sync on", signedIn: true, cloudSync: true, banks: ["Local", "Cloud"] },
            ]
        }

        function test_bankChoiceFollowsCloudSync(data) {
            if (data.signedIn)
                signIn(10, 0)
            manager.cloudSyncEnabled = data.cloudSync
            compare(findChild(openSaveDialog(), "bank").model, data.banks)
        }

        function test_saveAsToCloud_data() {
            return [
                { tag: "no quota yet", maxDocs: 0, totalDocs: 0, enabled: false },
                { tag: "full", maxDocs: 10, totalDocs: 10, enabled: false },
                { tag: "over", maxDocs: 10, totalDocs: 12, enabled: false },
                { tag: "room left", maxDocs: 10, totalDocs: 9, enabled: true },
            ]
        }

        function test_saveAsToCloud(data) {
            signIn(data.maxDocs, data.totalDocs)
            manager.cloudSyncEnabled = true
            var dialog = openSaveDialog()
            var box = findChild(dialog, "bank")
            box.currentIndex = 1
            compare(box.currentText, "Cloud")
            verify(findChild(dialog, "cloudUsage").visible)
            compare(findChild(dialog, "saveAsButton").enabled, data.enabled)
            box.currentIndex = 0
            verify(findChild(dialog, "saveAsButton").enabled)
        }

        function test_saveOverwritesOnlyAfterYes() {
            var patch = localPatch("Old Name")
            var dialog = openSaveDialog()
            var save = findChild(dialog, "saveButton")
            verify(!save.enabled)
            findChild(dialog, "name").value.text = "New Name"
            verify(save.enabled)

            mouseClick(save)
            verify(!dialog.visible)
            var confirm = topDialog()
            compare(confirm.text, "Are you sure you want to overwrite selected patch?")
            confirm.noClicked()
            confirm.destroy()
            verify(dialog.visible)
            compare(patch.name, "Old Name")

            mouseClick(save)
            confirm = topDialog()
            confirm.yesClicked()
            confirm.destroy()
            compare(patch.name, "New Name")
            tryVerify(function() { return topDialog() === null })
        }

        function test_saveAsCreatesInTheChosenBank() {
            manager.bank = bank("Factory")
            var source = manager.patch
            var dialog = openSaveDialog()
            findChild(dialog, "name").value.text = "Brand New"
            mouseClick(findChild(dialog, "saveAsButton"))
            compare(manager.bank.name, "Local")
            compare(manager.patch.name, "Brand New")
            verify(manager.patch !== source)
        }

        // Picking tags changes nothing until Save or Save as: Cancel leaves
        // the patch as it was, not even marked modified.
        function test_tagsReachThePatchOnlyBySaving_data() {
            return [
                { tag: "cancel", button: "cancelButton", bank: "Local" },
                { tag: "save", button: "saveButton", bank: "Local" },
                { tag: "save as", button: "saveAsButton", bank: "Factory" },
            ]
        }

        function test_tagsReachThePatchOnlyBySaving(data) {
            var tags = manager.tags
            verify(tags.length >= 2)
            var patch = data.bank === "Local" ? localPatch("Tagged", []) : manager.patch
            manager.patch.modified = false
            var before = patch.tags
            var dialog = openSaveDialog()
            var editor = findChild(dialog, "tags")
            var picked = editor.tags.slice()
            var at = picked.indexOf(tags[1].tag)
            if (at === -1)
                picked.push(tags[1].tag)
            else
                picked.splice(at, 1)
            mouseClick(findChild(editor, "tag_" + tags[0].tag))
            mouseClick(findChild(editor, "tag_" + tags[1].tag))
            mouseClick(findChild(editor, "tag_" + tags[0].tag))
            compare(editor.tags, picked)
            compare(patch.tags, before)
            verify(!patch.modified)
            mouseClick(findChild(dialog, data.button))
            var confirm = topDialog()
            if (confirm && confirm !== dialog && confirm.yesClicked) {
                confirm.yesClicked()
                confirm.destroy()
            }
            if (data.button === "cancelButton") {
                compare(patch.tags, before)
                verify(!patch.modified)
            } else {
                compare(manager.patch.tags, picked)
            }
            if (data.button === "saveAsButton") {
                verify(manager.patch !== patch)
                compare(patch.tags, before)
            }
        }

        // A blank name would make a patch no list shows: neither Save nor
        // Save as takes it.
        function test_blankNameSavesNothing_data() {
            return [ { tag: "empty", name: "" }, { tag: "spaces", name: "   " } ]
        }

        function test_blankNameSavesNothing(data) {
            var patch = localPatch("Named")
            controller.kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 0.5)
            var dialog = openSaveDialog()
            verify(findChild(dialog, "saveAsButton").enabled)
            findChild(dialog, "name").value.text = data.name
            verify(!findChild(dialog, "saveButton").enabled)
            verify(!findChild(dialog, "saveAsButton").enabled)
            mouseClick(findChild(dialog, "saveAsButton"))
            mouseClick(findChild(dialog, "saveButton"))
            verify(dialog.visible)
            compare(manager.patch, patch)
            compare(patch.name, "Named")
            verify(manager.remove(patch))
        }

        function test_tagEditorKeepsOnlyKnownTags() {
            var known = manager.tags[0].tag
            var patch = localPatch("Odd Tags", ["no such tag", known])
            var editor = findChild(openSaveDialog(), "tags")
            compare(editor.tags, [known])
        }

        // A greyed-out revert takes its click and does nothing: the field
        // under it does not open the browser.
        function test_disabledRevertSwallowsItsClick() {
            localPatch("Unchanged")
            manager.patch.modified = false
            var button = findChild(patchField, "revertButton")
            verify(!button.enabled)
            patchField.checked = false
            mouseClick(button)
            verify(!patchField.checked)
            compare(topDialog(), null)
        }

        // A click just right of save is save's: the touch areas do not
        // overlap; the icons are big enough to aim at.
        function test_patchButtonsTakeOnlyTheirOwnClicks() {
            var save = findChild(patchField, "saveButton")
            var revert = findChild(patchField, "revertButton")
            verify(save.height >= 0.65 * patchField.height, save.height + " of " + patchField.height)
            var gap = revert.mapToItem(patchField, 0, 0).x - save.mapToItem(patchField, save.width, 0).x
            verify(gap > 4, gap)
            mouseClick(save, save.width + 4, save.height / 2)
            var dialog = topDialog()
            verify(dialog)
            compare(dialog.text, "Save patch")
        }

        function test_revertAsksFirst() {
            var patch = localPatch("To Revert")
            verify(!findChild(patchField, "revertButton").enabled)
            controller.kernel.setParameter(KorvoSynthEngine.Osc1Waveform, 0.5)
            patch.modified = true
            var button = findChild(patchField, "revertButton")
            verify(button.enabled)
            mouseClick(button)
            var confirm = topDialog()
            compare(confirm.text, "Are you sure you want revert patch to it's original state?")
            confirm.yesClicked()
            confirm.destroy()
            verify(!patch.modified)
        }

        function test_filterTagsToggleAndReset() {
            var tag = manager.tags[0].tag
            var button = findChild(browser, "filterTag_" + tag)
            mouseClick(button)
            compare(manager.model.filterTags, [tag])
            verify(button.selected)
            mouseClick(button)
            compare(manager.model.filterTags, [])
            mouseClick(button)
            mouseClick(findChild(browser, "filterReset"))
            compare(manager.model.filterTags, [])
        }

        function test_titleFlipsTheSortOrder() {
            var filter = manager.model
            var before = filter.sortOrder
            mouseClick(findChild(browser, "sortTitle"))
            verify(filter.sortOrder !== before)
            mouseClick(findChild(browser, "sortTitle"))
            compare(filter.sortOrder, before)
        }

        // Every Text below the item that shows markup, as "text (format)".
        function markupTexts(item, out) {
            out = out || []
            if (item.textFormat !== undefined && String(item.text).indexOf("<") !== -1)
                out.push(item.text + " (" + item.textFormat + ")")
            for (var i = 0; i < item.children.length; ++i)
                markupTexts(item.children[i], out)
            return out
        }

        function test_markupIsShownAsText() {
            var name = "<b>Loud</b> &amp; <i>clear</i>"
            localPatch(name, [])
            var label = findChild(currentRow(), "patchName")
            compare(label.text, name)
            compare(label.textFormat, Text.PlainText)
            compare(patchField.value.textFormat, Text.PlainText)
        }

        function test_markupIsPlainEverywhere_data() {
            return [
                { tag: "patch list and tags", favorite: false },
                { tag: "favorites", favorite: true },
            ]
        }

        function test_markupIsPlainEverywhere(data) {
            var patch = localPatch("<h1>Big</h1>", ["<font color='red'>hot</font>"])
            if (data.favorite) {
                manager.addToFavorites(patch)
                manager.bank = bank("Favorites")
                manager.patch = patch
            }
            currentRow() // rendered
            var shown = markupTexts(browser).concat(markupTexts(patchField))
            verify(shown.length >= 2, shown.join(", ")) // the name and the tag line
            var plain = " (" + Text.PlainText + ")"
            for (var i = 0; i < shown.length; ++i)
                verify(shown[i].slice(-plain.length) === plain, shown[i])
            if (data.favorite)
                manager.removeFromFavorites(patch)
        }

        // The cloud bank's list is rebuilt while its database replicates.
        function test_listHidesWhileTheCloudReplicates_data() {
            return [
                { tag: "cloud busy", bank: "Cloud", status: 2, shown: false },
                { tag: "cloud online", bank: "Cloud", status: 3, shown: true },
                { tag: "cloud connecting", bank: "Cloud", status: 4, shown: true },
                { tag: "local while the cloud is busy", bank: "Local", status: 2, shown: true },
            ]
        }

        function test_listHidesWhileTheCloudReplicates(data) {
            signIn(10, 0)
            manager.cloudSyncEnabled = true
            manager.bank = bank(data.bank)
            compare(manager.bank.name, data.bank)
            var column = createTemporaryObject(patchColumn, window)
            findChild(column, "cloudUsage").database = createTemporaryObject(fakeDatabase, window,
                                                                             { status: data.status })
            compare(findChild(column, "patchList").visible, data.shown)
        }

        function test_statusWords_data() {
            return [
                { tag: "offline", status: 0, word: "offline" },
                { tag: "stopped", status: 1, word: "stopped" },
                { tag: "busy", status: 2, word: "busy" },
                { tag: "online", status: 3, word: "online" },
                { tag: "connecting", status: 4, word: "connecting" },
            ]
        }

        function test_statusWords(data) {
            var usage = createTemporaryObject(usageComponent, window)
            usage.database = createTemporaryObject(fakeDatabase, window, { status: data.status })
            compare(findChild(usage, "usageStatus").text, data.word)
        }

        function test_usageWithoutUserIsZero() {
            var usage = createTemporaryObject(usageComponent, window)
            compare(usage.usage, 0)
            verify(!usage.available)
            compare(findChild(usage, "usageCounts").text, "0/0")
            compare(findChild(usage, "usageStatus").text, "offline")
        }
    }
}
