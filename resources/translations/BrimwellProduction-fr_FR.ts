<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Brimwell</source>
        <translation>À propos de Brimwell</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
</context>
<context>
    <name>FlashRunnable</name>
    <message>
        <source>Flash failed</source>
        <translation>Échec du flash</translation>
    </message>
    <message>
        <source>Flash cancelled</source>
        <translation>Flash annulé</translation>
    </message>
    <message>
        <source>Flash success</source>
        <translation>Flash réussi</translation>
    </message>
</context>
<context>
    <name>FlashToolWindow</name>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>Log level</source>
        <translation>Niveau de journal</translation>
    </message>
    <message>
        <source>Save Main
logs</source>
        <translation>Enregistrer
le journal</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>Effacer les journaux</translation>
    </message>
    <message>
        <source>Success:</source>
        <translation>Réussites :</translation>
    </message>
    <message>
        <source>Failure:</source>
        <translation>Échecs :</translation>
    </message>
    <message>
        <source>Interrupted:</source>
        <translation>Interrompus :</translation>
    </message>
    <message>
        <source>Failures:</source>
        <translation>Échecs par type :</translation>
    </message>
    <message>
        <source>IFWI:</source>
        <translation>IFWI :</translation>
    </message>
    <message>
        <source>Enumeration:</source>
        <translation>Énumération :</translation>
    </message>
    <message>
        <source>Modem:</source>
        <translation>Modem :</translation>
    </message>
    <message>
        <source>OS:</source>
        <translation>Système :</translation>
    </message>
    <message>
        <source>Reset Stats</source>
        <translation>Remettre à zéro</translation>
    </message>
    <message>
        <source>Main logs</source>
        <translation>Journal principal</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Fichier</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Clear infos of completed devices</source>
        <translation>Effacer les informations des appareils terminés</translation>
    </message>
    <message>
        <source>Print flash sequence</source>
        <translation>Afficher la séquence de flash</translation>
    </message>
    <message>
        <source>Show flash history</source>
        <translation>Afficher l&apos;historique des flashs</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>Documentation</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Clear all flash history</source>
        <translation>Effacer tout l&apos;historique des flashs</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>Vider la liste</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>WARNING Flashing in progress, it will be stopped</source>
        <translation>ATTENTION : un flash est en cours, il sera arrêté</translation>
    </message>
    <message>
        <source>Are you sure?</source>
        <translation>Êtes-vous sûr ?</translation>
    </message>
    <message>
        <source>Set log file</source>
        <translation>Choisir le fichier journal</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>Impossible d&apos;écrire %1</translation>
    </message>
    <message>
        <source>Closing application</source>
        <translation>Fermeture de l&apos;application</translation>
    </message>
</context>
<context>
    <name>QPhoneWidget</name>
    <message>
        <source>Stop flash</source>
        <translation>Arrêter le flash</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>General properties</source>
        <translation>Propriétés générales</translation>
    </message>
    <message>
        <source>Flash options</source>
        <translation>Options de flash</translation>
    </message>
    <message>
        <source>Do not reflash a device already flashed successfully</source>
        <translation>Ne pas reflasher un appareil déjà flashé avec succès</translation>
    </message>
    <message>
        <source>Force fastboot sparsing</source>
        <translation>Forcer le découpage fastboot</translation>
    </message>
    <message>
        <source>Use custom Vendor ID</source>
        <translation>Utiliser un identifiant de fabricant personnalisé</translation>
    </message>
    <message>
        <source>override Dravo GP Flag</source>
        <translation>remplacer le drapeau GP de Dravo</translation>
    </message>
    <message>
        <source>Delay between each command execution</source>
        <translation>Délai entre l&apos;exécution de chaque commande</translation>
    </message>
    <message>
        <source>Other options</source>
        <translation>Autres options</translation>
    </message>
    <message>
        <source>Save statistics</source>
        <translation>Enregistrer les statistiques</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Parcourir</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>Needed for USB 3.0 support, see the user guide for details</source>
        <translation>Nécessaire pour la prise en charge de l&apos;USB 3.0, voir le guide utilisateur</translation>
    </message>
    <message>
        <source>USB port map for USB 3.0</source>
        <translation>Carte des ports USB pour l&apos;USB 3.0</translation>
    </message>
    <message>
        <source>Only required on Windows versions older than Windows 8 (see user guide for mode details).</source>
        <translation>Requis uniquement sur les versions de Windows antérieures à Windows 8 (voir le guide utilisateur).</translation>
    </message>
    <message>
        <source>Config file:</source>
        <translation>Fichier de configuration :</translation>
    </message>
    <message>
        <source>Restore default</source>
        <translation>Valeurs par défaut</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Journal</translation>
    </message>
    <message>
        <source>Logs directory :</source>
        <translation>Dossier des journaux :</translation>
    </message>
    <message>
        <source>Application logs</source>
        <translation>Journal de l&apos;application</translation>
    </message>
    <message>
        <source>Filename :</source>
        <translation>Nom de fichier :</translation>
    </message>
    <message>
        <source>Device flash logs</source>
        <translation>Journaux de flash des appareils</translation>
    </message>
    <message>
        <source>Flash Result logs</source>
        <translation>Journaux des résultats de flash</translation>
    </message>
    <message>
        <source>Add log entry to any existing file</source>
        <translation>Ajouter l&apos;entrée à un fichier existant</translation>
    </message>
    <message>
        <source>Log content :</source>
        <translation>Contenu du journal :</translation>
    </message>
    <message>
        <source>Check XML</source>
        <translation>Vérifier le XML</translation>
    </message>
    <message>
        <source>Check JSon</source>
        <translation>Vérifier le JSON</translation>
    </message>
    <message>
        <source>See the Brimwell documentation for further information about format and keywords</source>
        <translation>Voir la documentation de Brimwell pour le format et les mots-clés</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Save statistics to csv file</source>
        <translation>Enregistrer les statistiques dans un fichier CSV</translation>
    </message>
    <message>
        <source>USB Port Map config file</source>
        <translation>Fichier de configuration de la carte des ports USB</translation>
    </message>
</context>
<context>
    <name>TemplateCheck</name>
    <message>
        <source>Your log is a valid JSon document</source>
        <translation>Votre journal est un document JSON valide</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document</source>
        <translation>Votre journal n&apos;est PAS un document JSON valide</translation>
    </message>
    <message>
        <source>Your log is NOT a valid JSon document
%2
Line %1</source>
        <translation>Votre journal n&apos;est PAS un document JSON valide
%2
Ligne %1</translation>
    </message>
    <message>
        <source>Your log is a valid XML document</source>
        <translation>Votre journal est un document XML valide</translation>
    </message>
    <message>
        <source>Your log is NOT a valid XML document
%3
Line %1
Column %2</source>
        <translation>Votre journal n&apos;est PAS un document XML valide
%3
Ligne %1
Colonne %2</translation>
    </message>
</context>
</TS>
